// What an engine is given when it is built instead of reaching for process-wide services: its
// clocks and the control of its worker processes. Tests hand in fakes and drive a whole queue in
// milliseconds; the program hands in the system's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "runtime/worker_config.h"

namespace qlx {

// Wall-clock time (`unix_time_ms`) for `startedAt` and `finishedAt`, and monotonic time for
// active-time accounting and the save rule.
class EngineClock : public platform::Clock {
 public:
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
};

EngineClock& system_engine_clock();

// A started worker: its process id and, for a real process, the process with its pipes, which
// the worker task reads. A fake process has no `child`; tests feed its lines themselves.
struct WorkerProcess {
  std::uint32_t pid = 0;
  std::optional<platform::Child> child;
};

// Process control of started workers, by process id. A pid that is not registered is left alone.
class WorkerControl {
 public:
  virtual ~WorkerControl() = default;
  // Starts the worker suspended, registers it and lets it run; the failure is the job's message
  // ("Could not start the {noun} worker: {}").
  virtual Result<WorkerProcess> start_worker(const WorkerConfig& config,
                                             std::string_view worker_noun) = 0;
  // True when the worker is now stopped.
  virtual bool suspend_worker(std::uint32_t pid) = 0;
  virtual void resume_worker(std::uint32_t pid) = 0;
  virtual void kill_worker(std::uint32_t pid) = 0;
  // Ends what the worker left behind; only then may the worker be reaped.
  virtual void unregister_worker(std::uint32_t pid) = 0;
};

// The process-wide worker registry.
WorkerControl& system_worker_control();

}  // namespace qlx
