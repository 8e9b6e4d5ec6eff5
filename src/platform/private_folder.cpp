/*
 * Builds a folder name from the effective user id, and makes or vets such a folder. Creation is
 * tried first, and a name already there goes through the same checks as a new folder. Ownership is
 * settled before the mode is touched.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/unique_fd.h"

namespace qlx::platform {

std::filesystem::path per_user_folder(const std::filesystem::path& parent,
                                      std::string_view prefix) {
  return parent / (std::string(prefix) + "-" + std::to_string(::geteuid()));
}

Status ensure_private_folder(const std::filesystem::path& path) {
  const std::string shown = path.string();
  // The system calls would stop at an embedded zero byte and act on a shorter path.
  if (shown.find('\0') != std::string::npos) return fail("Cannot use the folder " + shown);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Cannot make the folder " + shown + ": " + std::strerror(errno));
  }
  // Opened without following a link, then checked and tightened through the descriptor, so the
  // name cannot be swapped for another folder between the check and the change.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // Saved because lstat may overwrite errno. The lstat only picks the wording, and runs before
    // the ENOTDIR test because opening a link with these flags can give that error too.
    const int error = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return fail("Cannot use the folder " + shown + ": it is a link");
    }
    if (error == ENOTDIR) return fail("Cannot use the folder " + shown + ": it is not a folder");
    return fail("Cannot use the folder " + shown + ": " + std::strerror(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail("Cannot use the folder " + shown + ": " + std::strerror(errno));
  }
  if (st.st_uid != ::geteuid()) {
    return fail("Cannot use the folder " + shown + ": it belongs to another user");
  }
  // A folder at 0755 is set to 0700; one already at 0700 is left alone.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    return fail("Cannot use the folder " + shown + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace qlx::platform
