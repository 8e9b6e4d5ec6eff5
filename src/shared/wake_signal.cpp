/*
 * Pairs a flag with a condition variable, so a notification outlasts the moment it is given.
 */
#include "shared/wake_signal.h"

namespace qlx {

void ThreadWakeSignal::notify() {
  {
    std::lock_guard lock(mutex_);
    notified_ = true;
  }
  changed_.notify_all();
}

bool ThreadWakeSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const bool woken = changed_.wait_for(lock, timeout, [this] { return notified_; });
  // Cleared under the lock: several notifications before one wait end only that wait.
  notified_ = false;
  return woken;
}

}  // namespace qlx
