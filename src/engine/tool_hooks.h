// What differs from tool to tool inside the one generic engine: request options, stage bands,
// outcome texts, output planning and the tool's own checks. Each tool supplies one set, fixed
// when its engine is built; the engine never asks which tool it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "engine/add_paths.h"
#include "engine/engine_state.h"
#include "model/job.h"
#include "model/tool.h"
#include "model/tool_settings.h"
#include "output/output_plan.h"
#include "output/paths.h"
#include "output/planning.h"
#include "runtime/worker_outcome.h"

namespace qlx {

// The object written to the worker, and the matter whose codes it must return (extract with
// codes only).
struct WorkerRequest {
  Json object;
  std::optional<std::string> matter;
};

class ToolHooks {
 public:
  virtual ~ToolHooks() = default;

  virtual ToolKey tool_key() const = 0;
  // "Could not start the {} worker: {}".
  virtual std::string_view worker_noun() const = 0;

  // The checks `start` runs, in order; the default is the output settings check alone.
  virtual Status start_checks(const ToolSettings& settings) const;

  // How many of this tool's jobs may run at once.
  virtual std::uint32_t parallel_limit(const ToolSettings& settings) const {
    return settings.engine.parallel_files;
  }
  // Worker budget slots one job asks for.
  virtual std::uint32_t job_slots(const ToolSettings&) const { return 1; }

  virtual PlanOutcome plan_job(const Job& job, const ToolSettings& settings,
                               const ClaimedPaths& reserved) const = 0;
  // The request object (keys sorted by the JSON type; the engine sets "tool"), or a refusal
  // that fails the job.
  virtual Result<WorkerRequest> build_request(const Job& job, const OutputPlan& plan,
                                              const ToolSettings& settings) const = 0;
  // The part of the whole job (start, end; 0 to 1) that a stage fills.
  virtual std::pair<double, double> stage_band(std::string_view stage) const = 0;
  virtual WorkerOutcome outcome(const WorkerEnd& end, const OutputPlan& plan) const = 0;
  // A step on a success before the commit: it may replace the plan, or turn the success into a
  // skip or a failure (the answer). `reserved` holds the names the other running jobs claim.
  virtual std::optional<WorkerOutcome> before_commit(const Job&, OutputPlan&,
                                                     const outcome::Success&, const ToolSettings&,
                                                     const ClaimedPaths&) const {
    return std::nullopt;
  }
  // The job's message on success.
  virtual std::optional<std::string> summary(const outcome::Success&) const { return std::nullopt; }

  // The half of `add_paths` that runs under the engine's lock: by default one job per new file.
  virtual void append_candidates(EngineState& state, std::vector<PathCandidate> candidates,
                                 AddPathsResult& result) const;

  // Merge groups; only the merge tool has them.
  virtual Status merge_reorder(EngineState&, std::uint64_t,
                               std::span<const std::filesystem::path>) const {
    return fail("Unknown group");
  }
  virtual Status merge_move(EngineState&, std::uint64_t, std::optional<std::uint64_t>,
                            std::span<const std::filesystem::path>) const {
    return fail("Unknown group");
  }
  virtual Status merge_set_output(EngineState&, std::uint64_t,
                                  const std::optional<std::filesystem::path>&) const {
    return fail("Unknown group");
  }
};

}  // namespace qlx
