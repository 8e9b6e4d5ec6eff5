#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace qlx::platform {
namespace {
// The largest value stands for "no override": no real clock reading comes near it.
constexpr std::uint64_t kNoOverride = std::numeric_limits<std::uint64_t>::max();
std::atomic<std::uint64_t> g_time_override{kNoOverride};
}  // namespace

std::uint64_t unix_time_ms() {
  const std::uint64_t forced = g_time_override.load();
  if (forced != kNoOverride) return forced;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since_epoch.count() > 0 ? static_cast<std::uint64_t>(since_epoch.count()) : 0;
}

void set_unix_time_ms_for_testing(std::optional<std::uint64_t> ms) {
  g_time_override.store(ms.value_or(kNoOverride));
}

}  // namespace qlx::platform
