/*
 * Reduces a finished job to coarse usage events and records them. on_job_finished finds the job
 * and reads the redaction switch, usage_events_for_job builds the events, and the small functions
 * before it turn statuses, counts and times into a few named ranges. Exact numbers and paths are
 * not copied into the events.
 */
#include "engine/usage_events.h"

#include <variant>

namespace qlx {
namespace {

UsageTool usage_tool(ToolKey tool) {
  // There is no default case, so a compiler that checks enum switches can point here when a tool
  // is added; until then a new tool would be counted as ocr.
  switch (tool) {
    case ToolKey::merge:
      return UsageTool::merge;
    case ToolKey::split:
      return UsageTool::split;
    case ToolKey::compress:
      return UsageTool::compress;
    case ToolKey::extract:
      return UsageTool::extract;
    case ToolKey::ocr:
      break;
  }
  return UsageTool::ocr;
}

UsageOutcome usage_outcome(JobStatus status) {
  switch (status) {
    case JobStatus::skipped:
      return UsageOutcome::skipped;
    case JobStatus::failed:
      return UsageOutcome::error;
    case JobStatus::cancelled:
      return UsageOutcome::cancelled;
    // Unfinished jobs would also land here, but usage_events_for_job turns them away before it
    // asks.
    default:
      return UsageOutcome::ok;
  }
}

// A job that is not a merge group has no `inputs` and counts as one file.
UsageFiles usage_files(std::size_t inputs) {
  if (inputs <= 1) return UsageFiles::one;
  if (inputs <= 5) return UsageFiles::two_to_five;
  if (inputs <= 20) return UsageFiles::six_to_twenty;
  return UsageFiles::more;
}

UsagePages usage_pages(const std::optional<std::uint32_t>& pages) {
  // An unknown count is kept apart from zero: a job with 0 pages falls in to_10.
  if (!pages) return UsagePages::unknown;
  if (*pages <= 10) return UsagePages::to_10;
  if (*pages <= 100) return UsagePages::to_100;
  if (*pages <= 1000) return UsagePages::to_1000;
  return UsagePages::more;
}

UsageDuration usage_duration(std::uint64_t active_ms) {
  // The upper bounds are exclusive here, unlike those for files and pages: 9,999 ms is under_10s,
  // while 10,000 ms is already to_1m.
  if (active_ms < 10'000) return UsageDuration::under_10s;
  if (active_ms < 60'000) return UsageDuration::to_1m;
  if (active_ms < 600'000) return UsageDuration::to_10m;
  return UsageDuration::longer;
}

// Only the tools that redact carry the switch in their settings.
bool redaction_on(const ToolSettings& settings) {
  if (const auto* extract = std::get_if<ExtractSettings>(&settings.part)) {
    return extract->redact.enabled;
  }
  if (const auto* ocr = std::get_if<OcrSettings>(&settings.part)) return ocr->redact.enabled;
  return false;
}

}  // namespace

std::vector<UsageEvent> usage_events_for_job(ToolKey tool, const Job& job, bool redaction) {
  if (!is_final(job.status)) return {};
  std::vector<UsageEvent> events;
  ToolRunEvent run;
  run.redaction = redaction ? UsageRedaction::on : UsageRedaction::off;
  run.outcome = usage_outcome(job.status);
  run.files = usage_files(job.inputs.size());
  run.duration = usage_duration(job.active_ms);
  run.tool = usage_tool(tool);
  run.pages = usage_pages(job.pages);
  events.emplace_back(run);
  if (job.status == JobStatus::failed && job.error_kind) {
    events.emplace_back(FileFailedEvent{run.tool, *job.error_kind});
  }
  return events;
}

void on_job_finished(ToolKey tool, const EngineState& state, std::uint64_t job_id,
                     UsageState* usage) {
  // The pointer reaches into the engine's job table, so the caller's lock has to stay held until
  // the events are recorded.
  const Job* job = state.jobs.find(job_id);
  if (job == nullptr || usage == nullptr || !is_final(job->status)) return;
  for (const UsageEvent& event : usage_events_for_job(tool, *job, redaction_on(state.settings))) {
    usage->record_usage_event(event);
  }
}

}  // namespace qlx
