// File operations whose exact system calls matter: a replacement that a crash cannot leave
// half-written, a deletion that never follows a link, and whole-file reads and writes whose
// failures carry the system's error text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file_system.h"

namespace qlx::platform {

// Writes `bytes` to `temp` (created or truncated), flushes it to stable storage, renames it over
// `target` and flushes the folder. After a crash at any moment, `target` holds either its old
// content or all of the new. When writing or renaming fails, `target` is untouched and `temp`
// is removed. The error text is the system's.
Status replace_file(FileSystem& fs, const std::filesystem::path& temp,
                    const std::filesystem::path& target, std::string_view bytes);
inline Status replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                           std::string_view bytes) {
  return replace_file(real_file_system(), temp, target, bytes);
}

// Deletes a real folder with everything in it, and anything else (a file, a link, a path whose
// attributes cannot be read) as a file. A link, at the top or anywhere inside, is removed
// itself: its target is never touched. A path holding a NUL byte is refused. Keeps going past
// failures; reports the first one.
Status remove_path_no_follow(const std::filesystem::path& path);

// The whole content of a file. On a failure `error_number`, when given, receives errno.
Result<std::string> read_whole_file(const std::filesystem::path& path, int* error_number = nullptr);

// Writes every byte to an open file, repeating interrupted writes, then closes it (which reports
// late write errors of some file systems, NFS or a full disk).
Status write_and_close(int fd, std::string_view bytes);

// Writes every byte to the open descriptor, repeating interrupted and partial writes. The error
// text is the system's.
Status write_all_to_fd(int fd, std::string_view bytes);

// Creates or truncates the file and writes every byte in place (no temporary file, no flush),
// repeating interrupted writes.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Like `write_whole_file`, but the file must not exist yet: anything at the path, a link above
// all, makes it fail and stays untouched. A file it created but could not fill is removed.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qlx::platform
