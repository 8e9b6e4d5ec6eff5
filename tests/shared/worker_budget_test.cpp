/*
 * Tests the slot budget that engines share and the signal that wakes them when slots come free. A
 * caller asks for slots, learns whether they were granted and how many its request counts for, and
 * later gives them back by number. A release notifies the registered waiters, which can then ask
 * again.
 */
#include "shared/worker_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qlx {
namespace {

struct CountingSignal : WakeSignal {
  void notify() override { ++notified; }
  std::atomic<int> notified{0};
};

TEST(WorkerBudget, SharesSlotsAcrossToolsByCapacity) {
  WorkerBudget budget(8);
  for (int i = 0; i < 4; ++i) {
    const auto ocr = budget.acquire_slots(2);
    EXPECT_TRUE(ocr.granted);
    EXPECT_EQ(ocr.held, 2u);
  }
  EXPECT_EQ(budget.in_use(), 8u);
  EXPECT_FALSE(budget.acquire_slots(2).granted);
  EXPECT_FALSE(budget.acquire_slots(1).granted);  // a merge job
  EXPECT_EQ(budget.in_use(), 8u);                 // refusals leave no trace

  auto engines = std::vector{std::make_shared<CountingSignal>(), std::make_shared<CountingSignal>(),
                             std::make_shared<CountingSignal>()};
  for (const auto& e : engines) budget.register_waiter(e);
  budget.release_slots(2);
  EXPECT_EQ(budget.in_use(), 6u);
  // Two slots came free, yet all three waiters are notified; the budget doesn't choose who gets
  // them.
  for (const auto& e : engines) EXPECT_EQ(e->notified, 1);
}

TEST(WorkerBudget, RequestsAreCutToTheCapacityAndNeverBelowOne) {
  WorkerBudget budget(8);
  const auto big = budget.acquire_slots(12);
  EXPECT_TRUE(big.granted);
  EXPECT_EQ(big.held, 8u);
  budget.release_slots(8);

  ASSERT_TRUE(budget.acquire_slots(1).granted);
  const auto refused = budget.acquire_slots(12);  // only granted while nothing is held
  EXPECT_FALSE(refused.granted);
  // A refusal also reports the cut size: 12 becomes 8, which doesn't fit beside the 1 in use.
  EXPECT_EQ(refused.held, 8u);
  budget.release_slots(1);

  const auto none = budget.acquire_slots(0);
  EXPECT_TRUE(none.granted);
  EXPECT_EQ(none.held, 1u);
  EXPECT_EQ(budget.in_use(), 1u);

  budget.release_slots(5);  // more than held
  // The count stops at zero; an unsigned 1 - 5 would wrap to a huge number.
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(WorkerBudget, ZeroProcessorsCountsAsFour) {
  EXPECT_EQ(WorkerBudget(0).capacity(), 4u);
}

TEST(WorkerBudget, EnginesThatAreGoneAreNotWoken) {
  WorkerBudget budget(2);
  auto kept = std::make_shared<CountingSignal>();
  auto gone = std::make_shared<CountingSignal>();
  budget.register_waiter(gone);
  budget.register_waiter(kept);
  // The dead waiter was registered first, so a release has to pass over it to reach `kept`.
  gone.reset();
  budget.release_slots(1);
  budget.release_slots(1);
  EXPECT_EQ(kept->notified, 2);
}

TEST(WakeSignal, RemembersOneWakeUpGivenWhileNobodyWaits) {
  ThreadWakeSignal signal;
  signal.notify();
  signal.notify();
  EXPECT_TRUE(signal.wait_for(std::chrono::milliseconds(0)));
  EXPECT_FALSE(signal.wait_for(std::chrono::milliseconds(0)));  // two releases, one wake-up
}

TEST(WakeSignal, ReleaseOnAnotherThreadWakesEveryWaitingScheduler) {
  WorkerBudget budget(1);
  ASSERT_TRUE(budget.acquire_slots(1).granted);
  auto a = std::make_shared<ThreadWakeSignal>();
  auto b = std::make_shared<ThreadWakeSignal>();
  budget.register_waiter(a);
  budget.register_waiter(b);
  std::atomic<int> woken{0};
  std::vector<std::thread> schedulers;
  for (auto* s : {a.get(), b.get()}) {
    schedulers.emplace_back([s, &woken] {
      if (s->wait_for(std::chrono::seconds(30))) ++woken;
    });
  }
  // This may run before either thread waits. The signal remembers the wake-up, so the order
  // doesn't matter and the 30 seconds run out only on failure.
  budget.release_slots(1);
  for (auto& t : schedulers) t.join();
  EXPECT_EQ(woken, 2);
  EXPECT_TRUE(budget.acquire_slots(1).granted);
}

}  // namespace
}  // namespace qlx
