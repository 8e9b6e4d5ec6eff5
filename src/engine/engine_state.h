// The state of one tool's engine, behind the engine's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "model/engine_meta.h"
#include "model/job.h"
#include "model/job_queue.h"
#include "model/tool_settings.h"
#include "output/output_plan.h"

namespace qlx {

// The live record of one running job.
struct InFlightEntry {
  std::uint32_t pid = 0;  // the worker's process id
  OutputPlan plan;        // held from the start of the worker until the job ends
};

struct EngineState {
  ToolSettings settings;      // replaced whole by `set_settings`
  JobQueue jobs;              // the map order is the queue order
  std::uint64_t next_id = 1;  // the id the next added job gets; it only grows
  RunState state = RunState::idle;
  // Set, with the state becoming paused, when the worker runtime cannot be used; cleared when the
  // queue is started.
  std::optional<std::string> fatal;
  std::map<std::uint64_t, InFlightEntry> in_flight;  // by job id
};

// Copies the state, fatal text and settings; the caller holds the engine's lock.
EngineMeta capture_meta(const EngineState& state);

}  // namespace qlx
