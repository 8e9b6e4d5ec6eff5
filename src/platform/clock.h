// The wall clock, as the matters and the engines record times: whole milliseconds since
// 1970-01-01 UTC. Whoever records times is given the clock by its owner, so that a test can give
// its own.
#pragma once

#include <cstdint>

namespace qlx::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time in whole milliseconds since 1970-01-01; 0 when the clock reads earlier.
  virtual std::uint64_t unix_time_ms() = 0;
};

// The system's clock.
Clock& system_clock();

}  // namespace qlx::platform
