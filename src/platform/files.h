// File operations whose exact system calls matter: a replacement that a crash cannot leave
// half-written, and a deletion that never follows a link.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qlx::platform {

// Writes `bytes` to `temp` (created or truncated), flushes it to stable storage, renames it over
// `target` and flushes the folder. After a crash at any moment, `target` holds either its old
// content or all of the new. When writing or renaming fails, `target` is untouched and `temp`
// is removed. The error text is the system's.
Status replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                    std::string_view bytes);

// Deletes a real folder with everything in it, and anything else (a file, a link, a path whose
// attributes cannot be read) as a file. A link, at the top or anywhere inside, is removed
// itself: its target is never touched. Keeps going past failures; reports the first one.
Status remove_path_no_follow(const std::filesystem::path& path);

}  // namespace qlx::platform
