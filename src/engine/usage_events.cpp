#include "engine/usage_events.h"

namespace qlx {

void on_job_finished(ToolKey, const EngineState&, std::uint64_t, UsageState*) {
  // Usage events are not built yet: nothing is queued.
}

}  // namespace qlx
