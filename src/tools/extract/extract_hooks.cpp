/*
 * Adapts text extraction to the engine's hooks: it checks a start, plans one output per PDF, turns
 * the settings into the worker's JSON request and words the result. The hooks keep only the
 * services, and the rest arrives as arguments. Whether redaction uses codes decides two things
 * together: how many files may run at once, and whether the request carries the matter's saved
 * mapping.
 */
#include "tools/extract/extract_hooks.h"

#include "name_model/name_model.h"
#include "redact/redaction.h"
#include "round_trip/matter.h"
#include "tools/redaction_start.h"

namespace qlx {
namespace {

bool uses_codes(const RedactSettings& redact) {
  return redact.enabled && redact.style == RedactStyle::codes;
}

class ExtractHooks final : public ToolHooks {
 public:
  explicit ExtractHooks(ToolServices services) : services_(std::move(services)) {}

  ToolKey tool_key() const override { return ToolKey::extract; }
  std::string_view worker_noun() const override { return "text extraction"; }

  Status start_checks(const ToolSettings& settings) const override {
    return redaction_start_checks(settings.extract().redact, settings,
                                  services_.name_model_default_dir);
  }

  std::uint32_t parallel_limit(const ToolSettings& settings) const override {
    // Each request carries the mapping as it was loaded when the request was built, so with codes
    // two files side by side could start from the same one. Otherwise the engine's setting applies
    // unchanged.
    return uses_codes(settings.extract().redact) ? 1 : settings.engine.parallel_files;
  }

  PlanOutcome plan_job(const Job& job, const ToolSettings& settings,
                       const ClaimedPaths& reserved) const override {
    return plan_single_output(job, settings.output, output_spec(ToolKey::extract), false, reserved);
  }

  Result<WorkerRequest> build_request(const Job& job, const OutputPlan& plan,
                                      const ToolSettings& settings) const override {
    const ExtractSettings& e = settings.extract();
    Json options = Json::object();
    options["dehyphenate"] = e.dehyphenate;
    put_layout_field(options, e.layout);
    put_line_endings_field(options, e.line_endings);
    put_page_separator_field(options, e.page_separator);
    options["redact"] = redact_settings_value(e.redact);

    Json request = Json::object();
    request["input"] = job.input.string();
    request["options"] = std::move(options);
    // The worker writes to the partial path, not the final one; `front()` needs a plan with at
    // least one entry.
    request["output"] = plan.entries.front().partial_path.string();
    Json redact =
        redact_request_part(e.redact, name_model::name_model_dir(services_.name_model_default_dir));
    std::optional<std::string> matter_id;
    if (uses_codes(e.redact)) {
      // The worker gets the matter's saved codes, so a value seen in an earlier file of the matter
      // gets the same code again.
      if (!services_.matters) return fail("The key folder isn't set up");
      auto matter = load_matter(*services_.matters, e.redact.matter);
      if (!matter) return matter.take_error();
      redact["matter"] = matter->name;
      redact["mapping"] = matter->mapping;
      // Handed back beside the JSON for the caller's use; without codes it stays empty.
      matter_id = e.redact.matter;
    }
    request["redact"] = std::move(redact);
    return WorkerRequest{std::move(request), std::move(matter_id)};
  }

  std::pair<double, double> stage_band(std::string_view stage) const override {
    return extract_stage_band(stage);
  }

  WorkerOutcome outcome(const WorkerEnd& end, const OutputPlan&) const override {
    return tool_outcome_from_exit(end, kExtractExitCodes, kSignedText);
  }

  std::optional<std::string> summary(const outcome::Success& success) const override {
    return extract_result_summary(success.extra);
  }

 private:
  ToolServices services_;
};

}  // namespace

std::unique_ptr<const ToolHooks> extract_hooks(const ToolServices& services) {
  return std::make_unique<ExtractHooks>(services);
}

std::pair<double, double> extract_stage_band(std::string_view stage) {
  // Bands are fractions of the whole job. Reading ends at 0.1, where the name stages begin, while
  // Extract runs to 0.97 by itself. An unlisted stage falls into the last band.
  if (stage == "Reading") return {0, 0.1};
  if (stage == "Extract") return {0, 0.97};
  if (stage == "Finding names" || stage == "Waiting to find names") return {0.1, 0.97};
  return {0.97, 0.99};
}

std::optional<std::string> extract_result_summary(const std::optional<Json>& extra) {
  const Json none;
  const Json& value = extra ? *extra : none;
  std::string text;
  if (auto redacted = redaction_summary(value)) text = *redacted;
  // A missing count reads as 0 and adds nothing. With 3 such pages out of 10 the text says "3 of
  // 10 pages", after a separator if redaction already wrote something.
  const std::uint64_t without_text = unsigned_member(value, "pagesWithoutText").value_or(0);
  if (without_text > 0) {
    if (!text.empty()) text += " · ";
    text += std::to_string(without_text) + " of " +
            std::to_string(unsigned_member(value, "pageCount").value_or(0)) +
            " pages have no text — OCR them to get it all";
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace qlx
