// Naming a split job's parts once the worker has reported them, and settling conflicts for the
// whole set at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "model/job.h"
#include "model/tool_settings.h"
#include "output/output_plan.h"
#include "output/paths.h"
#include "output/planning.h"
#include "platform/file_system.h"

namespace qlx {

// One part as the worker reports it.
struct SplitPart {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string title;
};

// The worker's `parts` list, or an empty list when anything in it is malformed.
std::vector<SplitPart> read_split_parts(const Json& extra);

struct SplitNaming {
  std::string stem;
  std::string dest;
  std::optional<std::string> folder_name;  // with one folder per file
  std::vector<std::string> part_names;
};

struct SplitCandidates {
  std::vector<std::string> part_files;
  std::optional<std::string> folder;
};

SplitCandidates split_part_candidates(const SplitNaming& naming, unsigned attempt);
bool split_names_taken(const ClaimedPaths& claimed, const Job& job,
                       const SplitCandidates& candidates);

// "Report_01.pdf" with 3 gives "Report_01 (3).pdf"; the folder "Report" with 3 "Report (3)".
std::string numbered_path(const std::string& path, unsigned n);

// The plan with which a split job starts: its destination folder and a partial folder in it.
Result<OutputPlan> split_start_plan(const Job& job, const OutputSettings& settings);

struct SplitReady {};
using SplitOutcome = std::variant<SplitReady, PlanSkip, Error>;

// Names the parts, moves the worker's numbered files to their names inside the partial folder and
// replaces `plan`. The parts go to the destination folder of the start plan (its `output`);
// `settings` are the split tool's settings in force now, for the names and the conflict rule.
// The renames go through `fs`.
SplitOutcome finalize_split(const Job& job, OutputPlan& plan, const Json& extra,
                            const ToolSettings& settings, const ClaimedPaths& claimed,
                            platform::FileSystem& fs = platform::real_file_system());

}  // namespace qlx
