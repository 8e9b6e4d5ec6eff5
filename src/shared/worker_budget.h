// The worker slots of all tools together. A slot stands for one processor thread: a merge, split,
// compress or extract job takes one, an OCR job its `jobsPerFile`. Every engine's scheduler asks
// for slots before it starts a job and gives them back when the job's worker has ended; each
// release wakes every scheduler, whichever tool released, and the first to ask gets the slots.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "shared/wake_signal.h"

namespace qlx {

struct SlotGrant {
  bool granted = false;
  std::uint32_t held = 0;  // the slots the job owns when granted, and must give back
};

class WorkerBudget {
 public:
  // The capacity is the number of logical processors; a system that reports 0 counts as 4.
  explicit WorkerBudget(unsigned processor_count);

  // A request for more than the capacity is cut to the capacity, so a job that asks for more
  // than the machine has still runs, alone. A request for nothing holds one slot. Granted
  // whenever nothing else holds slots.
  SlotGrant acquire_slots(std::uint32_t n);

  // Gives back `n` slots (never below none held) and wakes every registered scheduler.
  void release_slots(std::uint32_t n);

  // The budget keeps only a weak handle: an engine that is gone is dropped at the next release.
  void register_waiter(const std::shared_ptr<WakeSignal>& signal);

  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t in_use() const;

 private:
  const std::uint32_t capacity_;

  // The two mutexes are never held together: wake-ups are given outside the count's mutex.
  mutable std::mutex in_use_mutex_;
  std::uint32_t in_use_ = 0;

  std::mutex waiters_mutex_;
  std::vector<std::weak_ptr<WakeSignal>> waiters_;  // in the order of registration
};

}  // namespace qlx
