/*
 * Each read asks the system anew; one shared instance is built on first use.
 */
#include "platform/clock.h"

#include <chrono>

namespace qlx::platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::uint64_t unix_time_ms() override {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The count is signed: cast unchecked, -1 would become a huge unsigned time.
    return since_epoch.count() > 0 ? static_cast<std::uint64_t>(since_epoch.count()) : 0;
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace qlx::platform
