#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qlx::platform {
namespace {

Error system_error(std::string_view what, const std::filesystem::path& path, int err) {
  return fail(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Removes what `name` inside the folder `dir_fd` names, without following links: a folder is
// opened with O_NOFOLLOW and emptied through its descriptor, so a folder swapped for a link
// meanwhile cannot lead the deletion elsewhere. Returns the first error number, or 0.
int remove_at(int dir_fd, const char* name) {
  if (::unlinkat(dir_fd, name, 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno == ENOENT ? 0 : errno;
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  int first_error = 0;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0 && first_error == 0) first_error = errno;
      break;
    }
    const std::string_view child = entry->d_name;
    if (child == "." || child == "..") continue;
    const int err = remove_at(fd, entry->d_name);
    if (err != 0 && first_error == 0) first_error = err;
  }
  ::closedir(dir);
  if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first_error == 0) {
    first_error = errno;
  }
  return first_error;
}

}  // namespace

Status replace_file(FileSystem& fs, const std::filesystem::path& temp,
                    const std::filesystem::path& target, std::string_view bytes) {
  // The data must be on disk before the rename makes it the file: otherwise a crash soon after
  // can leave the new name pointing at an empty or partly written file.
  Status written = fs.write_file(temp, bytes);
  if (written) {
    if (auto synced = fs.sync_file(temp); !synced) {
      written = fail("Cannot write " + temp.string() + ": " + synced.error());
    }
  }
  if (!written) {
    (void)fs.remove_file(temp);
    return written;
  }
  if (auto renamed = fs.rename(temp, target); !renamed) {
    (void)fs.remove_file(temp);
    return fail("Cannot replace " + target.string() + ": " + renamed.error());
  }
  // The rename itself lives in the folder; flush it so the new name survives a crash. The file
  // is already in place, so a failure here is not worth undoing anything for.
  (void)fs.sync_folder(target.has_parent_path() ? target.parent_path() : ".");
  return {};
}

Status remove_path_no_follow(const std::filesystem::path& given) {
  if (given.empty()) return {};
  // The system reads a name only up to a NUL byte, so such a path would delete another one: a
  // partial output named "Documents\0.qlx-partial" would take the folder "Documents" with it.
  if (given.native().find('\0') != std::string::npos) {
    return fail("Cannot remove " + given.string() + ": the name holds a NUL byte");
  }
  // "folder/" names the folder itself: without its trailing separators it has a name to remove.
  std::string text = given.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::filesystem::path path(text);
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    return fail("Cannot remove " + path.string() + ": not a file or folder name");
  }
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return errno == ENOENT ? Status{} : system_error("Cannot open", folder, errno);
  const int err = remove_at(dir_fd, name.c_str());
  ::close(dir_fd);
  if (err != 0) return system_error("Cannot remove", path, err);
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path, int* error_number) {
  auto failed = [&](int err) {
    if (error_number != nullptr) *error_number = err;
    return fail(std::strerror(err));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Status write_all_to_fd(int fd, std::string_view bytes) {
  if (!write_all(fd, bytes)) return fail(std::strerror(errno));
  return {};
}

Status write_and_close(int fd, std::string_view bytes) {
  if (!write_all(fd, bytes)) {
    const int err = errno;
    ::close(fd);
    return fail(std::strerror(err));
  }
  // close reports late write errors of some file systems (NFS, a full disk).
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));
  return write_and_close(fd, bytes);
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));
  Status written = write_and_close(fd, bytes);
  if (!written) ::unlink(path.c_str());
  return written;
}

}  // namespace qlx::platform
