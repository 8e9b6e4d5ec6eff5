/*
 * Gives the engine's lock holders copies of its state and the paths other running jobs claim.
 */
#include "engine/engine_state.h"

namespace qlx {

EngineMeta capture_meta(const EngineState& state) {
  return EngineMeta{state.settings, state.fatal, state.state};
}

ClaimedPaths claimed_paths(const EngineState& state, std::uint64_t job_id) {
  ClaimedPaths claimed;
  for (const auto& [id, entry] : state.in_flight) {
    // A job's own claims must not block its new plan.
    if (id == job_id) continue;
    for (const auto& planned : entry.plan.entries) claimed.add(planned.final_path);
    if (entry.plan.create_folder) claimed.add(*entry.plan.create_folder);
  }
  return claimed;
}

}  // namespace qlx
