/*
 * Counts the held slots under one mutex and lists the schedulers to wake under another. A refused
 * request changes nothing and is not queued.
 */
#include "shared/worker_budget.h"

#include <algorithm>

namespace qlx {

WorkerBudget::WorkerBudget(unsigned processor_count)
    : capacity_(processor_count == 0 ? 4u : static_cast<std::uint32_t>(processor_count)) {}

SlotGrant WorkerBudget::acquire_slots(std::uint32_t n) {
  // With a capacity of 8, a request for 12 becomes 8 and is granted only while in_use_ is 0.
  const std::uint32_t held = n == 0 ? 1u : std::min(n, capacity_);
  std::lock_guard lock(in_use_mutex_);
  // held <= capacity_, so this cannot overflow and is always true while nothing is held.
  if (in_use_ <= capacity_ - held) {
    in_use_ += held;
    return {true, held};
  }
  return {false, held};
}

void WorkerBudget::release_slots(std::uint32_t n) {
  {
    std::lock_guard lock(in_use_mutex_);
    in_use_ -= std::min(n, in_use_);
  }
  // The signals are notified under this mutex, so a notify() that called back into register_waiter
  // or release_slots would deadlock.
  std::lock_guard lock(waiters_mutex_);
  std::erase_if(waiters_, [](const std::weak_ptr<WakeSignal>& handle) {
    const auto signal = handle.lock();
    if (!signal) return true;
    signal->notify();
    return false;
  });
}

void WorkerBudget::register_waiter(const std::shared_ptr<WakeSignal>& signal) {
  std::lock_guard lock(waiters_mutex_);
  waiters_.push_back(signal);
}

std::uint32_t WorkerBudget::in_use() const {
  std::lock_guard lock(in_use_mutex_);
  return in_use_;
}

}  // namespace qlx
