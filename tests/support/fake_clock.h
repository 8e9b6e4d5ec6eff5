// A clock that stands still until the test moves it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace qlx::testing {

class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(std::uint64_t now_ms = 0) : now_(now_ms) {}
  std::uint64_t unix_time_ms() override { return now_.load(); }
  void set(std::uint64_t now_ms) { now_.store(now_ms); }

 private:
  std::atomic<std::uint64_t> now_;
};

}  // namespace qlx::testing
