// The state all five tools share, built once at start-up before any engine and kept until the
// process ends. Every engine holds references to the three members.
#pragma once

#include <memory>

#include "shared/usage_state.h"
#include "shared/worker_budget.h"

namespace qlx {

// The job engine's keep-awake record; the engine defines it.
struct KeepAwake;

struct Shared {
  std::shared_ptr<WorkerBudget> budget;
  std::shared_ptr<KeepAwake> keep_awake;
  std::shared_ptr<UsageState> usage;
};

}  // namespace qlx
