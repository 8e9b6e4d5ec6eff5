/*
 * Adapts the process-wide clock and worker functions to the interfaces an engine is built with;
 * both adapters hold no state of their own, and each is one function-local static, created at the
 * first call and shared by later callers.
 */
#include "engine/engine_env.h"

#include "platform/clock.h"
#include "runtime/worker_process.h"

namespace qlx {
namespace {

class SystemClock final : public EngineClock {
 public:
  std::uint64_t unix_time_ms() override { return platform::system_clock().unix_time_ms(); }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
};

class SystemWorkers final : public WorkerControl {
 public:
  Result<WorkerProcess> start_worker(const WorkerConfig& config,
                                     std::string_view worker_noun) override {
    // The `qlx::` is needed: inside this class the plain name would find the member itself, not
    // the free function.
    auto child = qlx::start_worker(config, worker_noun);
    if (!child) return child.take_error();
    // The pid is taken before the next line moves the child into the result.
    const auto pid = static_cast<std::uint32_t>(child->pid());
    return WorkerProcess{pid, std::move(*child)};
  }
  bool suspend_worker(std::uint32_t pid) override { return qlx::suspend_worker(pid); }
  void resume_worker(std::uint32_t pid) override { qlx::resume_worker(pid); }
  void kill_worker(std::uint32_t pid) override { qlx::kill_worker(pid); }
  void unregister_worker(std::uint32_t pid) override { qlx::unregister_worker(pid); }
};

}  // namespace

EngineClock& system_engine_clock() {
  static SystemClock clock;
  return clock;
}

WorkerControl& system_worker_control() {
  static SystemWorkers workers;
  return workers;
}

}  // namespace qlx
