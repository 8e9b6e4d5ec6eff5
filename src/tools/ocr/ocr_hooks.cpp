/*
 * Runs an OCR job through the generic engine, with optional redaction of the result. Planning
 * picks the output and, when redaction is on, a scratch path in a private per-user folder; the
 * request then passes both to the worker together with the OCR options. When the worker ends, its
 * exit is judged against the planned partial file, and a success is summed up in one line of text.
 * The hooks' own members are set at construction and only read afterwards.
 */
#include "tools/ocr/ocr_hooks.h"

#include <unistd.h>

#include <chrono>

#include "name_model/name_model.h"
#include "platform/private_folder.h"
#include "platform/system.h"
#include "redact/redaction.h"
#include "tools/redaction_start.h"

namespace qlx {
namespace {

// The folder of ours that holds the scratch folders, one per user.
constexpr std::string_view kScratchFolderPrefix = "corvane-pdf-tools-scratch";

class OcrHooks final : public ToolHooks {
 public:
  OcrHooks(ToolServices services, std::filesystem::path temp_root)
      : services_(std::move(services)), temp_root_(std::move(temp_root)) {}

  ToolKey tool_key() const override { return ToolKey::ocr; }
  std::string_view worker_noun() const override { return "OCR"; }

  Status start_checks(const ToolSettings& settings) const override {
    return redaction_start_checks(settings.ocr().redact, settings,
                                  services_.name_model_default_dir);
  }

  // The same setting goes to the worker as "jobs", so a change to one must be made to the other or
  // the budget miscounts the job.
  std::uint32_t job_slots(const ToolSettings& settings) const override {
    return settings.ocr().jobs_per_file;
  }

  PlanOutcome plan_job(const Job& job, const ToolSettings& settings,
                       const ClaimedPaths& reserved) const override {
    const OcrSettings& ocr = settings.ocr();
    // Starting is not refused for this: each job fails, and the original stays untouched.
    if (ocr.redact.enabled && settings.output.output_mode == OutputMode::replace) {
      return fail(std::string(kRedactedReplaceRefused));
    }
    // With the sidecar setting on, the plan gains a second entry, which build_request reads as
    // entries[1].
    PlanOutcome planned =
        plan_single_output(job, settings.output, output_spec(ToolKey::ocr), ocr.sidecar, reserved);
    // Null when the planning gave something other than a plan; that outcome is returned as it is,
    // and no scratch folder is made for it.
    auto* plan = std::get_if<OutputPlan>(&planned);
    if (!plan || !ocr.redact.enabled) return planned;
    // The scratch folder holds unredacted pages and text: it must not lie where other users
    // can read it or plant a link.
    const std::filesystem::path root = temp_root_.empty() ? platform::temp_folder() : temp_root_;
    const std::filesystem::path private_dir = platform::per_user_folder(root, kScratchFolderPrefix);
    // The folder has to be ready before the plan names a path in it. A failure here ends the
    // planning with that error, so redaction never falls back to another place.
    if (auto made = platform::ensure_private_folder(private_dir); !made) return made.take_error();
    plan->scratch = ocr_scratch_path(private_dir, job.id);
    return planned;
  }

  Result<WorkerRequest> build_request(const Job& job, const OutputPlan& plan,
                                      const ToolSettings& settings) const override {
    const OcrSettings& ocr = settings.ocr();
    Json options = Json::object();
    // In redo mode the key is left out even when the user has deskew on. Like the signature option
    // below, it is sent only as true, never as false.
    if (ocr.deskew && ocr.mode != OcrMode::redo) options["deskew"] = true;
    if (ocr.invalidate_signatures) options["invalidate_digital_signatures"] = true;
    options["jobs"] = ocr.jobs_per_file;
    options["language"] = ocr.languages;
    options["mode"] = ocr_mode_name(ocr.mode);
    options["optimize"] = ocr.optimize;
    options["output_type"] = ocr.output_type;
    options["pdfa_backend"] = "internal";
    options["rasterizer"] = "pypdfium";
    options["rotate_pages"] = ocr.rotate_pages;
    // Entry 0 is always the PDF; the sidecar key is present only when a second entry was planned.
    if (plan.entries.size() > 1) options["sidecar"] = plan.entries[1].partial_path.string();

    Json request = Json::object();
    request["input"] = job.input.string();
    request["options"] = std::move(options);
    request["output"] = plan.entries.front().partial_path.string();
    request["redact"] = redact_request_part(
        ocr.redact, name_model::name_model_dir(services_.name_model_default_dir));
    // Null tells the worker there is no scratch folder, which is the case for every job planned
    // without redaction.
    request["scratch"] = plan.scratch ? Json(plan.scratch->string()) : Json(nullptr);
    return WorkerRequest{std::move(request), std::nullopt};
  }

  std::pair<double, double> stage_band(std::string_view stage) const override {
    return ocr_stage_band(stage);
  }

  // Unlike compress, this needs the plan: the outcome depends on the partial output file as well
  // as on the exit.
  WorkerOutcome outcome(const WorkerEnd& end, const OutputPlan& plan) const override {
    return ocr_outcome_from_exit(end, plan.entries.front().partial_path);
  }

  std::optional<std::string> summary(const outcome::Success& success) const override {
    return ocr_result_summary(success.extra, success.note);
  }

 private:
  ToolServices services_;
  std::filesystem::path temp_root_;
};

}  // namespace

std::unique_ptr<const ToolHooks> ocr_hooks(const ToolServices& services,
                                           std::filesystem::path temp_root) {
  return std::make_unique<OcrHooks>(services, std::move(temp_root));
}

// Joins up to three parts in a fixed order: what was redacted, the pages without text, the
// worker's note. With no redaction part, 2 unread pages and the note "N", the text is "2 page(s)
// have no readable text — check them for personal information · N". With no part at all the result
// is none, not an empty string.
std::optional<std::string> ocr_result_summary(const std::optional<Json>& extra,
                                              const std::optional<std::string>& note) {
  std::string text;
  auto add = [&](const std::string& part) {
    if (!text.empty()) text += " · ";
    text += part;
  };
  if (extra) {
    if (auto redacted = redaction_summary(*extra)) add(*redacted);
    // A missing count and a count of 0 both add nothing.
    if (auto unread = unsigned_member(*extra, "unreadPages"); unread && *unread > 0) {
      add(std::to_string(*unread) +
          " page(s) have no readable text — check them for personal information");
    }
  }
  if (note) add(*note);
  if (text.empty()) return std::nullopt;
  return text;
}

// Only builds the path and creates nothing. Process 4242 and job 7 give "qlx-4242-7-", then the
// time in nanoseconds and ".qlx-partial". The process id keeps two running copies of the app
// apart, the job id keeps jobs apart, and the time separates repeated runs of one job.
std::filesystem::path ocr_scratch_path(const std::filesystem::path& private_dir,
                                       std::uint64_t job_id) {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number;
  // 0 is used instead.
  const std::uint64_t ns = since_1970 > 0 ? static_cast<std::uint64_t>(since_1970) : 0;
  return private_dir / ("qlx-" + std::to_string(::getpid()) + "-" + std::to_string(job_id) + "-" +
                        std::to_string(ns) + ".qlx-partial");
}

}  // namespace qlx
