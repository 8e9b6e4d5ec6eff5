// What an engine's scheduler waits on besides its periodic tick. A notification given while the
// scheduler is not waiting is remembered (one at most) and ends its next wait at once, so a
// release of worker slots between two passes is never missed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qlx {

class WakeSignal {
 public:
  virtual ~WakeSignal() = default;
  virtual void notify() = 0;
};

// A wake signal for a scheduler that waits on a thread of its own.
class ThreadWakeSignal final : public WakeSignal {
 public:
  void notify() override;

  // Waits until notified or until `timeout` has passed; true when a notification (a remembered
  // one included) ended the wait. The notification is used up.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool notified_ = false;
};

}  // namespace qlx
