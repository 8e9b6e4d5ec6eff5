// Writing and reading a large queue: the queue-file text is built under the engine's lock, so it
// has to stay far below the 20 ms the lock may be held.
#include <benchmark/benchmark.h>

#include "model/job.h"
#include "model/job_queue.h"

namespace {

// Builds `n` jobs with ids from 1, every third one finished, beginning with the first: for 10,000
// that makes 3,334 done and 6,666 queued. The same `n` gives the same queue, so the benchmarks
// below work on equal data.
qlx::JobQueue large_queue(std::size_t n) {
  qlx::JobQueue q;
  for (std::size_t i = 0; i < n; ++i) {
    qlx::Job job;
    job.id = i + 1;
    job.input = "/home/user/Documents/Scans 2024/Invoices/invoice-" + std::to_string(i) + ".pdf";
    job.base_dir = "/home/user/Documents/Scans 2024";
    job.size_bytes = 1234567 + i;
    job.status = i % 3 == 0 ? qlx::JobStatus::done : qlx::JobStatus::queued;
    // Only finished jobs carry outputs, messages and timings, so the text mixes long and short
    // entries. The times agree with each other: finish minus start is 5,000 ms, the same as
    // `active_ms`.
    if (job.status == qlx::JobStatus::done) {
      job.output =
          "/home/user/Documents/Scans 2024/Invoices/invoice-" + std::to_string(i) + "_ocr.pdf";
      job.outputs = {*job.output};
      job.output_size = 654321;
      job.pages = 12;
      job.progress = 1;
      job.stage = "Done";
      job.message = "3 page(s) have no readable text — check them for personal information";
      job.extra = qlx::Json{{"unreadPages", 3}, {"redactions", {{"names", 2}, {"email", 1}}}};
      job.attempts = 1;
      job.started_at = 1700000000000ull + i;
      job.finished_at = 1700000005000ull + i;
      job.active_ms = 5000;
    }
    q.insert_or_assign(std::move(job));
  }
  return q;
}

// The writer is created inside the loop, so growing its buffer from nothing is part of each
// measured pass. `write_jobs` adds its member to an object that is already open, hence the begin
// and end around it.
void BM_WriteJobs10000(benchmark::State& state) {
  const auto q = large_queue(10000);
  for (auto _ : state) {
    qlx::JsonWriter w;
    w.begin_object();
    qlx::write_jobs(w, q);
    w.end_object();
    benchmark::DoNotOptimize(w.text().data());
  }
}
BENCHMARK(BM_WriteJobs10000)->Unit(benchmark::kMillisecond);

void BM_PutJobsField10000(benchmark::State& state) {
  const auto q = large_queue(10000);
  for (auto _ : state) {
    qlx::Json object = qlx::Json::object();
    auto status = qlx::put_jobs_field(object, "jobs", q);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PutJobsField10000)->Unit(benchmark::kMillisecond);

// Writing and parsing the text happen once, before the loop. What is timed is only turning the
// parsed value back into jobs.
void BM_ReadJobs10000(benchmark::State& state) {
  const auto q = large_queue(10000);
  qlx::JsonWriter w;
  w.begin_object();
  qlx::write_jobs(w, q);
  w.end_object();
  const auto parsed = qlx::parse_json(w.text());
  for (auto _ : state) {
    auto jobs = qlx::read_jobs((*parsed)["jobs"]);
    benchmark::DoNotOptimize(jobs);
  }
}
BENCHMARK(BM_ReadJobs10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
