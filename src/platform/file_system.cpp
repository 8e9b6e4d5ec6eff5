/*
 * Carries out each operation with a POSIX call or std::filesystem and turns its error number into
 * a failure text. RealFileSystem has no fields, so one shared instance serves all callers. The
 * helpers above it read errno themselves, which means that nothing may run between a system call
 * and the helper that receives its result.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files.h"
#include "platform/system.h"

namespace qlx::platform {
namespace {

Error system_failure(int error_number) {
  return fail(system_error_text(error_number));
}

// For calls that answer 0 on success; errno must still be the one that call set.
Status from_call(int rc) {
  if (rc == 0) return {};
  return system_failure(errno);
}

Result<FileInfo> info_of(int rc, const struct stat& st) {
  if (rc != 0) {
    // Absence is an answer, not a failure: callers get a FileInfo of type none and must check its
    // type, not just the result.
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{FileType::none, 0, errno};
    return system_failure(errno);
  }
  FileType type = FileType::other;
  if (S_ISREG(st.st_mode)) type = FileType::file;
  if (S_ISDIR(st.st_mode)) type = FileType::folder;
  // Reached with a link only from lstat, since stat reports what the link points to.
  if (S_ISLNK(st.st_mode)) type = FileType::link;
  // st_size is signed; a negative value becomes 0 rather than a huge unsigned size.
  return FileInfo{type, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0, 0};
}

// The flags let one routine serve both kinds: with O_DIRECTORY, opening anything but a folder
// fails.
Status sync_opened(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return system_failure(errno);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return system_failure(err);
  return {};
}

class RealFileSystem final : public FileSystem {
 public:
  Result<FileInfo> stat(const std::filesystem::path& path) override {
    struct stat st {};
    const int rc = ::stat(path.c_str(), &st);
    return info_of(rc, st);
  }
  Result<FileInfo> lstat(const std::filesystem::path& path) override {
    struct stat st {};
    const int rc = ::lstat(path.c_str(), &st);
    return info_of(rc, st);
  }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return from_call(::rename(from.c_str(), to.c_str()));
  }
  Status hard_link(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return from_call(::link(from.c_str(), to.c_str()));
  }
  Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::error_code ec;
    if (std::filesystem::copy_file(from, to, ec)) return {};
    // A false return without an error code has no text of its own, so it is reported as an
    // existing target.
    return fail(ec ? ec.message() : system_error_text(EEXIST));
  }
  Status remove_file(const std::filesystem::path& path) override {
    // Already gone is the wanted end state, so removing twice succeeds both times.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return system_failure(errno);
  }
  Status remove_tree(const std::filesystem::path& path) override {
    return remove_path_no_follow(path);
  }
  Status remove_empty_folder(const std::filesystem::path& path) override {
    return from_call(::rmdir(path.c_str()));
  }
  Status create_folders(const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!ec) return {};
    // What is at the path now decides: a folder there, perhaps made by another process meanwhile,
    // is success. Otherwise the first error, still in ec, is reported.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(ec.message());
  }
  Status write_file(const std::filesystem::path& path, std::string_view bytes) override {
    // The mode applies only when the file is created; a truncated existing file keeps its own.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Cannot create " + path.string() + ": " + system_error_text(errno));
    // write_and_close closes fd on failure too, so no path here may close it again.
    if (auto written = write_and_close(fd, bytes); !written) {
      return fail("Cannot write " + path.string() + ": " + written.error());
    }
    return {};
  }
  Status sync_file(const std::filesystem::path& path) override {
    return sync_opened(path, O_RDONLY);
  }
  Status sync_folder(const std::filesystem::path& path) override {
    return sync_opened(path, O_RDONLY | O_DIRECTORY);
  }
};

}  // namespace

FileSystem& real_file_system() {
  static RealFileSystem file_system;
  return file_system;
}

}  // namespace qlx::platform
