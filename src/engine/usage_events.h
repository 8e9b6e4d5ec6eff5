// The usage events of a finished job: queued in the shared usage state when a job reaches a final
// status, for the usage sender to send while the user allows it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine_state.h"
#include "model/job.h"
#include "model/tool.h"
#include "shared/usage_state.h"

namespace qlx {

// Called with the engine's lock held, after the job's new status is set; acts only on a final
// status. `usage` is null when the engine was built without usage state. The redaction flag is
// the one in the engine's settings now, not the one the job ran with.
void on_job_finished(ToolKey tool, const EngineState& state, std::uint64_t job_id,
                     UsageState* usage);

// A `tool_run` event for a job with a final status, followed by a `file_failed` one for a failed
// job that has an error kind; nothing for a job that is not finished. Pure.
std::vector<UsageEvent> usage_events_for_job(ToolKey tool, const Job& job, bool redaction);

}  // namespace qlx
