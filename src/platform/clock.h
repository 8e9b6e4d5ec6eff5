// The wall clock, as the matters and the engines record times: whole milliseconds since
// 1970-01-01 UTC.
#pragma once

#include <cstdint>
#include <optional>

namespace qlx::platform {

// The current time in whole milliseconds since 1970-01-01; 0 when the clock reads earlier.
std::uint64_t unix_time_ms();

// Makes `unix_time_ms` answer `ms` until it is called again with nullopt.
void set_unix_time_ms_for_testing(std::optional<std::uint64_t> ms);

}  // namespace qlx::platform
