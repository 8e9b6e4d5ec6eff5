/*
 * Reads and writes whole files through POSIX calls, turning errno into the message of a failed
 * result. Both directions loop, since one call may move only part of the data or be interrupted by
 * a signal, and both close the descriptor on failure too.
 */
#include "round_trip/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qlx {

std::string system_error_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

Result<std::string> read_whole_file(const std::filesystem::path& path, int* error_number) {
  auto failed = [&](int e) {
    if (error_number) *error_number = e;
    return fail(system_error_text(e));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int e = errno;
      ::close(fd);
      return failed(e);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes, int mode,
                        Flush flush) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(system_error_text(errno));
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // A write may take fewer bytes than offered; the next round goes on with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Flushing is tried only after a complete write, and the first error is the one reported.
  if (error == 0 && flush == Flush::to_disk && ::fsync(fd) != 0) error = errno;
  // close reports late write errors of some file systems (NFS, a full disk).
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return fail(system_error_text(error));
  return {};
}

}  // namespace qlx
