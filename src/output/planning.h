// Where a job's results go: the start-time test of a tool's output settings, a job's destination
// folder, the plan of a job with one output, the conflict rule, and the partial names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/result.h"
#include "model/job.h"
#include "model/tool_settings.h"
#include "output/output_plan.h"
#include "output/paths.h"

namespace qlx {

// The start-time test every tool's `start` runs.
Status check_output_settings(const OutputSettings& settings, bool can_replace);

// The folder into which outputs named by the job itself go.
Result<std::string> destination_folder(const Job& job, const OutputSettings& settings);

// The outcome of planning: a plan, a skip (with the path that already exists) or a failure.
struct PlanSkip {
  std::string path;
};
using PlanOutcome = std::variant<OutputPlan, PlanSkip, Error>;

PlanOutcome plan_single_output(const Job& job, const OutputSettings& settings,
                               const OutputSpec& spec, bool sidecar, const ClaimedPaths& claimed);

// The conflict rule over a set of wanted names (one output's name, or all of a split job's): the
// names as wanted (attempt 0) when they are free; under `overwrite` them anyway when
// `may_overwrite`; under `skip` a skip when `may_skip`; otherwise the first numbered attempt from 1
// to 9999 whose names are all free, or none.
inline constexpr unsigned kMaxConflictNumber = 9999;
struct UseAttempt {
  unsigned number = 0;
};
struct SkipWanted {};
struct NoFreeAttempt {};
using AttemptChoice = std::variant<UseAttempt, SkipWanted, NoFreeAttempt>;

AttemptChoice choose_attempt(ConflictPolicy policy, bool may_overwrite, bool may_skip,
                             const std::function<bool(unsigned attempt)>& attempt_is_free);

// The outcome of the conflict rule: a path to use, a skip (with the wanted path, or the first of
// its names that exists) or an error.
struct UsePath {
  std::string path;
};
using ConflictResolution = std::variant<UsePath, PlanSkip, Error>;

// `companions` are the extensions of files that go with the output under its stem (the OCR text
// beside its PDF): a name is taken when the output's or a companion's path is, so a numbered name
// fits them all, a skip happens when any of them exists, and an overwrite replaces them all.
ConflictResolution resolve_conflict(const std::string& input, const std::string& target,
                                    ConflictPolicy policy, std::string_view extension,
                                    const ClaimedPaths& claimed,
                                    std::span<const std::string_view> companions = {});

// ".<stem>.<job id>.qlx-partial.<extension>" beside the final path.
std::string partial_file_path(const std::string& final_path, std::uint64_t job_id,
                              std::string_view extension);
// "<folder>/.<input stem>.<job id>.qlx-partial".
std::string partial_folder_path(const Job& job, const std::string& folder);

}  // namespace qlx
