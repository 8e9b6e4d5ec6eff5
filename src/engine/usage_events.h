// The usage events of a finished job: queued in the shared usage state when a job reaches a final
// status, for the usage sender to send while the user allows it.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "model/tool.h"
#include "shared/usage_state.h"

namespace qlx {

// Called with the engine's lock held, after the job's new status is set; acts only on a final
// status. `usage` is null when the engine was built without usage state.
void on_job_finished(ToolKey tool, const EngineState& state, std::uint64_t job_id,
                     UsageState* usage);

}  // namespace qlx
