// Keeping the system from sleeping while work runs. On Linux a logind inhibitor lock
// ("sleep:idle", block mode) over the system bus: it holds while its descriptor is open.
#pragma once

#include <memory>

namespace qlx::platform {

// One held inhibition; letting go of it withdraws it.
class PowerHold {
 public:
  virtual ~PowerHold() = default;
};

class PowerInhibitor {
 public:
  virtual ~PowerInhibitor() = default;
  // None when the system would not grant it (no system bus, no logind): work goes on, the
  // computer is simply not kept awake.
  virtual std::unique_ptr<PowerHold> keep_awake() = 0;
};

std::shared_ptr<PowerInhibitor> system_power();

}  // namespace qlx::platform
