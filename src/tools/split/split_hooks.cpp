/*
 * Fits splitting into the engine's hooks: it checks the page ranges, plans a job, turns the
 * settings into the worker's JSON request and turns the worker's end into an outcome. Planning
 * settles only a destination and a partial folder, and `build_request` passes that folder to the
 * worker. `before_commit` then has `finalize_split` complete the same plan from the extra data the
 * worker reported. `SplitHooks` has no fields of its own, so whatever one step needs from another
 * travels in the plan or the outcome.
 */
#include "tools/split/split_hooks.h"

#include "tools/split/split_naming.h"

namespace qlx {
namespace {

// `last` wins over `page`: a bound with the flag set goes out as the word, whatever its page
// number.
Json bound_value(const PageBound& bound) {
  return bound.last ? Json("last") : Json(bound.page);
}

class SplitHooks final : public ToolHooks {
 public:
  ToolKey tool_key() const override { return ToolKey::split; }
  std::string_view worker_noun() const override { return "splitting"; }

  // The ranges text is parsed only in ranges mode, so leftover text that does not parse cannot
  // stop a job in another mode.
  Status start_checks(const ToolSettings& settings) const override {
    const SplitSettings& split = settings.split();
    if (split.mode == SplitMode::ranges) {
      if (auto ranges = parse_page_ranges(split.ranges); !ranges) return ranges.take_error();
    }
    return ToolHooks::start_checks(settings);
  }

  // No output name is tested here: the part names are known only when the worker has finished.
  PlanOutcome plan_job(const Job& job, const ToolSettings& settings,
                       const ClaimedPaths&) const override {
    auto plan = split_start_plan(job, settings.output);
    if (!plan) return plan.take_error();
    return std::move(*plan);
  }

  Result<WorkerRequest> build_request(const Job& job, const OutputPlan& plan,
                                      const ToolSettings& settings) const override {
    const SplitSettings& split = settings.split();
    Json options = Json::object();
    options["every"] = split.every;
    options["mode"] = split_mode_name(split.mode);
    // Stays null outside ranges mode, so the key is present in the request whatever the mode.
    options["ranges"] = nullptr;
    if (split.mode == SplitMode::ranges) {
      // The text was checked at start; settings changed since then send no ranges at all.
      auto ranges = parse_page_ranges(split.ranges);
      options["ranges"] = ranges ? page_ranges_value(*ranges) : Json::array();
    }
    Json request = Json::object();
    request["input"] = job.input.string();
    request["options"] = std::move(options);
    request["outputDir"] = plan.partial_folder ? plan.partial_folder->string() : std::string();
    return WorkerRequest{std::move(request), std::nullopt};
  }

  std::pair<double, double> stage_band(std::string_view stage) const override {
    // The two bands meet at 0.03, and a stage with any name other than "Reading" falls in the
    // second.
    return stage == "Reading" ? std::pair{0.0, 0.03} : std::pair{0.03, 0.99};
  }

  WorkerOutcome outcome(const WorkerEnd& end, const OutputPlan&) const override {
    return tool_outcome_from_exit(end, kSplitExitCodes, kSignedText);
  }

  std::optional<WorkerOutcome> before_commit(const Job& job, OutputPlan& plan,
                                             const outcome::Success& success,
                                             const ToolSettings& settings,
                                             const ClaimedPaths& reserved) const override {
    const Json none;
    auto named =
        finalize_split(job, plan, success.extra ? *success.extra : none, settings, reserved);
    // Nothing to override: `plan` now holds the final entries, and the worker's files already
    // carry their part names.
    if (std::holds_alternative<SplitReady>(named)) return std::nullopt;
    if (auto* taken = std::get_if<PlanSkip>(&named)) {
      return outcome::Skip{"Output already exists: " + file_name_of(taken->path), success.extra,
                           ErrorKind::output_exists};
    }
    return outcome::Failure{std::get<Error>(named).message, true, ErrorKind::output_error};
  }

  std::optional<std::string> summary(const outcome::Success& success) const override {
    return split_result_summary(success.extra);
  }
};

}  // namespace

std::unique_ptr<const ToolHooks> split_hooks() {
  return std::make_unique<SplitHooks>();
}

Json page_ranges_value(const std::vector<PageRange>& ranges) {
  Json list = Json::array();
  // Order and repeats are kept. A span from page 2 to the last page becomes {"end": "last",
  // "start": 2}.
  for (const PageRange& range : ranges) {
    switch (range.kind) {
      case PageRange::Kind::span:
        list.push_back(Json{{"end", bound_value(range.end)}, {"start", bound_value(range.start)}});
        break;
      case PageRange::Kind::odd:
        list.push_back(Json{{"parity", "odd"}});
        break;
      case PageRange::Kind::even:
        list.push_back(Json{{"parity", "even"}});
        break;
    }
  }
  return list;
}

// Only a count of exactly 1 takes the singular; missing extra data or an unusable count reads "0
// parts".
std::string split_result_summary(const std::optional<Json>& extra) {
  // Only a whole number as written counts: 3.0 or -1 are not a part count.
  const std::uint64_t parts = extra ? unsigned_member(*extra, "partCount").value_or(0) : 0;
  return std::to_string(parts) + (parts == 1 ? " part" : " parts");
}

}  // namespace qlx
