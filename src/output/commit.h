// Moving a job's partial outputs to their final names, putting a replaced original out of the way,
// and throwing partial outputs away.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "output/output_plan.h"
#include "platform/trash.h"

namespace qlx {

// On success, nothing or a warning for the job's message; on failure, the message. A failed commit
// leaves every final file as it was before and the original at its own path.
Result<std::optional<std::string>> commit_outputs(const OutputPlan& plan, const std::string& input,
                                                  platform::Trash& trash);

inline Result<std::optional<std::string>> commit_outputs(const OutputPlan& plan,
                                                         const std::string& input) {
  return commit_outputs(plan, input, platform::system_trash());
}

// Removes every path the plan's worker may have left half-written. Errors are ignored.
void delete_partials(const OutputPlan& plan);

}  // namespace qlx
