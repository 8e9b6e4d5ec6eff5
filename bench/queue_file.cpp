// A 10,000-job queue file: building its text (done while an engine holds its lock, so it must
// stay short), writing it to disk, and reading it back; and the same jobs in the event and
// snapshot form, which is also built under the lock.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/queue_file.h"
#include "model/tool_settings.h"

namespace {

using namespace qlx;
namespace fs = std::filesystem;

constexpr std::uint64_t kJobs = 10'000;

// A queue as a long day of OCR leaves it: a third done with the worker's details, some failed,
// the rest waiting; names with accents and spaces.
EngineState big_queue() {
  EngineState state;
  state.settings = settings_default(ToolKey::ocr);
  for (std::uint64_t id = 1; id <= kJobs; ++id) {
    Job job;
    job.id = id;
    job.input = "/home/user/Documents/Scans 2026/Relev\u00E9s bancaires/scan_" +
                std::to_string(id) + ".pdf";
    job.base_dir = "/home/user/Documents/Scans 2026";
    job.size_bytes = 250'000 + id * 17;
    job.pages = static_cast<std::uint32_t>(id % 40 + 1);
    if (id % 3 == 0) {
      job.status = JobStatus::done;
      job.progress = 1;
      job.stage = "Saving";
      job.stage_current = 4;
      job.stage_total = 4;
      job.output = fs::path(job.input).replace_filename("scan_" + std::to_string(id) + "_ocr.pdf");
      job.outputs = {*job.output};
      job.output_size = 310'000 + id;
      job.extra = Json{{"pages", id % 40 + 1}, {"unreadPages", 0}, {"pdfa", true}};
      job.message = "3 names, 2 bank accounts redacted";
      job.attempts = 1;
      job.started_at = 1'790'000'000'000 + id * 1000;
      job.finished_at = *job.started_at + 12'345;
      job.active_ms = 12'000;
    } else if (id % 17 == 0) {
      job.status = JobStatus::failed;
      job.error_kind = ErrorKind::encrypted;
      job.message = "The PDF is password-protected";
      job.attempts = 2;
    }
    state.jobs.insert_or_assign(std::move(job));
  }
  state.next_id = kJobs + 1;
  state.state = RunState::running;
  return state;
}

void BM_BuildQueueText(benchmark::State& bm) {
  const EngineState state = big_queue();
  std::size_t bytes = 0;
  for (auto _ : bm) {
    auto text = persisted_to_json(state);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  bm.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildQueueText)->Unit(benchmark::kMillisecond);

void BM_PutJobsField(benchmark::State& bm) {
  const EngineState state = big_queue();
  for (auto _ : bm) {
    Json object = Json::object();
    auto status = put_jobs_field(object, "jobs", state.jobs);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PutJobsField)->Unit(benchmark::kMillisecond);

void BM_WriteQueueFile(benchmark::State& bm) {
  const std::string text = *persisted_to_json(big_queue());
  std::string templ = (fs::temp_directory_path() / "qlx-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    bm.SkipWithError("no temporary folder");
    return;
  }
  const fs::path file = fs::path(templ) / "ocr-queue.json";
  for (auto _ : bm) {
    if (!write_json_atomic(file, text)) bm.SkipWithError("write failed");
  }
  bm.counters["file_bytes"] = static_cast<double>(text.size());
  fs::remove_all(templ);
}
BENCHMARK(BM_WriteQueueFile)->Unit(benchmark::kMillisecond);

void BM_ReadQueueFile(benchmark::State& bm) {
  const std::string text = *persisted_to_json(big_queue());
  for (auto _ : bm) {
    auto persisted = read_persisted(text);
    if (!persisted) bm.SkipWithError(persisted.error().c_str());
    benchmark::DoNotOptimize(persisted);
  }
  bm.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadQueueFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
