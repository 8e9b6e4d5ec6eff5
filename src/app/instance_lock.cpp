/*
 * Holds the data folder through an exclusive `flock` on an open descriptor: the returned object
 * carries the hold, and a lock file left behind by a dead process doesn't block the next start.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/system.h"

namespace qlx::app {

InstanceLock InstanceLock::acquire(const std::filesystem::path& data_dir) {
  InstanceLock lock;
  const std::filesystem::path file = data_dir / "instance.lock";
  // With `O_NOFOLLOW` a link in the file's place makes the open fail, which is answered as
  // `unavailable`.
  lock.fd_.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.fd_.valid()) {
    lock.error_ = file.string() + ": " + platform::system_error_text(errno);
    return lock;
  }
  int rc = 0;
  do {
    // Non-blocking, so a second program learns at once that the folder is taken.
    rc = ::flock(lock.fd_.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    lock.outcome_ = Outcome::acquired;
  } else if (errno == EWOULDBLOCK) {
    lock.outcome_ = Outcome::held_elsewhere;
    lock.fd_.reset();
  } else {
    lock.error_ = file.string() + ": " + platform::system_error_text(errno);
    lock.fd_.reset();
  }
  return lock;
}

}  // namespace qlx::app
