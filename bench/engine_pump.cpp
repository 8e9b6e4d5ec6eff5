// The event pump's pass and a snapshot over a queue of 10,000 jobs, both of which copy jobs
// under the engine's lock: the pass with every job changed (after prioritising, say) and with a
// handful changed (the usual progress updates).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/engine.h"
#include "tools/compress/compress_hooks.h"

namespace {

using namespace qlx;

class NullSink final : public EventSink {
 public:
  void emit(std::string_view, const Json& payload) override {
    benchmark::DoNotOptimize(payload.size());
  }
  void request_attention() override {}
};

std::shared_ptr<Engine> engine_with_jobs(std::uint64_t count) {
  EngineState state;
  state.settings = compress_settings_default();
  for (std::uint64_t id = 1; id <= count; ++id) {
    Job job;
    job.id = id;
    job.input = "/home/user/Documents/Scans 2026/scan_" + std::to_string(id) + ".pdf";
    job.base_dir = "/home/user/Documents/Scans 2026";
    job.size_bytes = 250'000 + id;
    state.jobs.insert_or_assign(std::move(job));
  }
  state.next_id = count + 1;
  EngineParts parts;
  parts.queue_path = "/nonexistent/compress-queue.json";
  parts.sink = std::make_unique<NullSink>();
  return std::make_shared<Engine>(compress_hooks(), std::move(parts), std::move(state));
}

void BM_PumpPass(benchmark::State& st) {
  const auto changed = static_cast<std::uint64_t>(st.range(0));
  auto engine = engine_with_jobs(10'000);
  for (auto _ : st) {
    engine->with_state([&](EngineState& s) {
      for (std::uint64_t id = 1; id <= changed; ++id) s.dirty.insert(id);
    });
    engine->pump_pass();
  }
}
BENCHMARK(BM_PumpPass)->Arg(10)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_Snapshot(benchmark::State& st) {
  auto engine = engine_with_jobs(10'000);
  for (auto _ : st) benchmark::DoNotOptimize(engine->get_snapshot());
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
