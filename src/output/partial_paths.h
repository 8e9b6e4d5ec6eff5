// The paths a job's worker may leave half-written: what the queue file lists for each running
// worker, and what is deleted when a job's attempt is abandoned.
#pragma once

#include <filesystem>
#include <vector>

#include "output/output_plan.h"

namespace qlx {

// The partial folder alone when the plan has one, else every entry's partial path in order;
// then the scratch folder when there is one.
std::vector<std::filesystem::path> partial_paths(const OutputPlan& plan);

}  // namespace qlx
