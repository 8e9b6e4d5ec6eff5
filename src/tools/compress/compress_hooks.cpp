/*
 * Turns a compress job into one worker run. The plan fixes the output paths, the request hands the
 * worker the input, the options and the partial path, and the worker's end is mapped to an outcome
 * through the compress exit codes. The hooks hold no state, so each answer depends only on the
 * arguments.
 */
#include "tools/compress/compress_hooks.h"

namespace qlx {
namespace {

class CompressHooks final : public ToolHooks {
 public:
  ToolKey tool_key() const override { return ToolKey::compress; }
  std::string_view worker_noun() const override { return "compression"; }

  PlanOutcome plan_job(const Job& job, const ToolSettings& settings,
                       const ClaimedPaths& reserved) const override {
    // The false asks for no sidecar, so the PDF is the one output planned.
    return plan_single_output(job, settings.output, output_spec(ToolKey::compress), false,
                              reserved);
  }

  Result<WorkerRequest> build_request(const Job& job, const OutputPlan& plan,
                                      const ToolSettings& settings) const override {
    const CompressSettings& c = settings.compress();
    // Every option goes out whatever the preset: what a preset means is the worker's business.
    Json options = Json::object();
    options["invalidateSignatures"] = c.invalidate_signatures;
    options["jpegQuality"] = c.jpeg_quality;
    put_preset_field(options, c.preset);
    options["reduceColours"] = c.reduce_colours;
    options["removeMetadata"] = c.remove_metadata;
    options["removeThumbnails"] = c.remove_thumbnails;
    options["targetDpi"] = c.target_dpi;
    Json request = Json::object();
    request["input"] = job.input.string();
    request["options"] = std::move(options);
    // The worker is given the partial path, and front() requires a plan with at least one entry.
    request["output"] = plan.entries.front().partial_path.string();
    return WorkerRequest{std::move(request), std::nullopt};
  }

  std::pair<double, double> stage_band(std::string_view stage) const override {
    return compress_stage_band(stage);
  }

  WorkerOutcome outcome(const WorkerEnd& end, const OutputPlan&) const override {
    return tool_outcome_from_exit(end, kCompressExitCodes, kCompressSignedText);
  }
};

}  // namespace

std::pair<double, double> compress_stage_band(std::string_view stage) {
  // Any stage name other than "Images" gets the last band, an unknown one included. Halfway
  // through "Images" is 0.425 of the job, and no stage reaches 1.0.
  return stage == "Images" ? std::pair{0.0, 0.85} : std::pair{0.85, 0.99};
}

std::unique_ptr<const ToolHooks> compress_hooks() {
  return std::make_unique<CompressHooks>();
}

}  // namespace qlx
