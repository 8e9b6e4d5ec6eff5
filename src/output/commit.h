// Moving a job's partial outputs to their final names, putting a replaced original out of the way,
// and throwing partial outputs away.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "output/output_plan.h"
#include "platform/file_system.h"
#include "platform/trash.h"

namespace qlx {

// What a successful commit has to say: nothing, or a warning for the job's message.
using CommitWarning = std::optional<std::string>;

// Moves every partial output to its final path; a replaced original goes to `trash`, else to a
// backup beside it. A failed commit leaves every final file as it was before and the original at
// its own path.
Result<CommitWarning> commit_outputs(const OutputPlan& plan, const std::string& input,
                                     platform::Trash& trash,
                                     platform::FileSystem& fs = platform::real_file_system());

// Removes every path the plan's worker may have left half-written, and puts back an original
// whose replacement never took its place. Errors are ignored.
void delete_partials(const OutputPlan& plan,
                     platform::FileSystem& fs = platform::real_file_system());

}  // namespace qlx
