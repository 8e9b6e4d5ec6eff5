// The file operations that placing outputs, removing partials and replacing files are made of,
// behind one narrow interface, so that a test can make any one of them fail, or stop every one
// after a chosen call as a crash would, and see what is left on the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qlx::platform {

enum class FileType { none, file, folder, link, other };

// What is at a path. `none` when nothing is there (or a folder on the way is not a folder);
// `error_number` then says which (ENOENT or ENOTDIR).
struct FileInfo {
  FileType type = FileType::none;
  std::uint64_t size = 0;
  int error_number = 0;
};

// Every failure carries the system's error text ("No such file or directory") unless said
// otherwise.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Links followed; a dangling link is `none`.
  virtual Result<FileInfo> stat(const std::filesystem::path& path) = 0;
  // A link is reported as a link.
  virtual Result<FileInfo> lstat(const std::filesystem::path& path) = 0;
  // Replaces an existing file at `to`; never crosses file systems.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual Status hard_link(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Fails when something is at `to` already.
  virtual Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file or a link (never what it points to); nothing there counts as removed.
  virtual Status remove_file(const std::filesystem::path& path) = 0;
  // Removes a real folder with everything in it, anything else as a file, never following a link
  // (see `remove_path_no_follow`); nothing there counts as removed.
  virtual Status remove_tree(const std::filesystem::path& path) = 0;
  // Removes a folder only when it is empty.
  virtual Status remove_empty_folder(const std::filesystem::path& path) = 0;
  // Creates the folder and its missing parents; an existing folder (links followed) is fine.
  virtual Status create_folders(const std::filesystem::path& path) = 0;
  // Creates or truncates a file (mode 0600) and writes every byte; the text names the step that
  // failed and the path ("Cannot create <path>: ...", "Cannot write <path>: ...").
  virtual Status write_file(const std::filesystem::path& path, std::string_view bytes) = 0;
  // Flushes a file's content, or a folder's names, to stable storage.
  virtual Status sync_file(const std::filesystem::path& path) = 0;
  virtual Status sync_folder(const std::filesystem::path& path) = 0;
};

// The operating system's file system.
FileSystem& real_file_system();

}  // namespace qlx::platform
