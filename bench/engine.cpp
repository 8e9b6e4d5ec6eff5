// What the engine adds to the workers' own time: N small PDFs through the compress engine with
// P at a time, against the same worker requests run directly P at a time; then adding a folder
// of 10,000 PDFs, and the back end's memory with those 10,000 jobs queued.
//
//   engine [RUNTIME_DIR] [N] [P]     (RUNTIME_DIR: the development runtime the build makes)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_runtime.h"
#include "engine/keep_awake.h"
#include "platform/process.h"
#include "runtime/worker_config.h"
#include "runtime/worker_process.h"
#include "tools/compress/compress_hooks.h"

namespace {

using namespace qlx;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Drops every event, so the measured times hold no work for showing progress.
class NullSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
  void request_attention() override {}
};

// Gives KeepAwake a power source that never returns a hold, so a run asks nothing of the desktop.
class NoPower final : public platform::PowerInhibitor {
 public:
  std::unique_ptr<platform::PowerHold> keep_awake() override { return nullptr; }
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The second number in statm is the resident size in pages, so it is scaled by the page size in
// KiB: with 4,096-byte pages, 2,500 pages give 10,000 KiB. If the file can't be opened, both
// numbers stay 0 and so does the result.
long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

fs::path source_dir() {
  // The program lives in <build>/bench; the sources are the build folder's parent by default.
  return fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
}

// Runs the sample script with the runtime's own Python; PYTHONHOME points that interpreter at the
// library beside it. A child that can't be spawned, a failed exchange and a non-zero exit code all
// give false.
bool make_pdfs(const fs::path& runtime, const fs::path& folder, int count) {
  platform::SpawnRequest request;
  request.program = runtime / "python/bin/python3";
  request.args = {(source_dir() / "scripts/make-sample-pdfs").string(), folder.string(),
                  std::to_string(count)};
  request.env_set = {{"PYTHONHOME", (runtime / "python").string()}};
  auto child = platform::Child::spawn(request);
  if (!child) return false;
  auto run = child->communicate("");
  return run && run->exit_code == 0;
}

// Every request run directly, `parallel` worker processes at a time.
double run_directly(const WorkerConfig& config, const std::vector<fs::path>& inputs,
                    const fs::path& out, unsigned parallel) {
  const auto start = Clock::now();
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < parallel; ++t) {
    threads.emplace_back([&] {
      // The shared counter hands each index to exactly one thread, so a quick thread simply takes
      // more files. Each thread stops at its first index past the end: with 24 inputs and 4
      // threads, `next` finishes at 28.
      for (std::size_t i; (i = next++) < inputs.size();) {
        Json request = {{"input", inputs[i].string()},
                        {"options",
                         {{"invalidateSignatures", false},
                          {"jpegQuality", 75},
                          {"preset", "balanced"},
                          {"reduceColours", true},
                          {"removeMetadata", false},
                          {"removeThumbnails", true},
                          {"targetDpi", 150}}},
                        {"output", (out / ("direct" + std::to_string(i) + ".pdf")).string()},
                        {"tool", "compress"}};
        auto worker = start_worker(config, "compression");
        if (worker) (void)worker->communicate(request.dump());
        if (worker) unregister_worker(static_cast<std::uint32_t>(worker->pid()));
      }
    });
  }
  for (auto& t : threads) t.join();
  return seconds_since(start);
}

// Times one engine from adding the folder until it is idle again. Building the runtime and the
// engine comes before the clock starts, and shutdown after it is read, so neither counts.
double run_through_engine(const WorkerConfig& config, const fs::path& folder, unsigned parallel) {
  EngineRuntime runtime(2, 2);
  auto power = std::make_shared<NoPower>();
  EngineParts parts;
  parts.queue_path = folder.parent_path() / "compress-queue.json";
  // The worker budget and, below, the `parallel_files` setting both get `parallel`, so the two
  // limits agree with the thread count of the direct run. The null is the usage state: this engine
  // has none.
  parts.shared =
      Shared{std::make_shared<WorkerBudget>(parallel), std::make_shared<KeepAwake>(power), nullptr};
  parts.sink = std::make_unique<NullSink>();
  parts.wake = runtime.make_wake_signal();
  parts.runtime = config;
  EngineState state;
  state.settings = compress_settings_default();
  state.settings.engine.parallel_files = parallel;
  auto engine = std::make_shared<Engine>(compress_hooks(), std::move(parts), std::move(state));
  runtime.start_engine(engine);
  const auto start = Clock::now();
  engine->add_paths(std::span(&folder, 1));
  (void)engine->start();
  for (;;) {
    // Idle alone is not enough: the loop also waits until no job is in flight, reading both under
    // one call so that they belong to the same moment. Polling every 5 ms can add about that much
    // to the result.
    const bool idle = engine->with_state(
        [](EngineState& s) { return s.state == RunState::idle && s.in_flight.empty(); });
    if (idle) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double elapsed = seconds_since(start);
  engine->shutdown();
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
  const fs::path runtime_dir = argc > 1 ? fs::path(argv[1]) : build / "runtime/dev";
  const int n = argc > 2 ? std::atoi(argv[2]) : 24;
  const unsigned parallel = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 4;
  if (!fs::exists(runtime_dir / "python/bin/python3")) {
    std::fprintf(stderr, "no runtime at %s\n", runtime_dir.c_str());
    return 1;
  }
  // mkdtemp writes the folder's real name over the X characters, so this has to be a writable
  // array and not a pointer to a literal.
  char templ[] = "/tmp/qlx-bench-engine-XXXXXX";
  const fs::path work = ::mkdtemp(templ);
  const fs::path in = work / "in", direct = work / "direct";
  fs::create_directories(in);
  fs::create_directories(direct);
  if (!make_pdfs(runtime_dir, in, n)) {
    std::fprintf(stderr, "could not make the sample PDFs\n");
    return 1;
  }
  std::vector<fs::path> inputs;
  // Listed once, before either way has run, so files written into the folder later never become
  // inputs of the direct run. The sort gives a fixed order, which directory iteration does not.
  for (const auto& e : fs::directory_iterator(in)) inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  const WorkerConfig config = build_worker_config(runtime_dir, source_dir() / "worker");

  // Alternate the two ways so that neither always runs on a warmer machine.
  double direct_s = 0, engine_s = 0;
  for (int round = 0; round < 2; ++round) {
    direct_s += run_directly(config, inputs, direct, parallel);
    // The engine is given the whole folder, so results of the round before must go first, or the
    // second round could start with more files than the first. In the first round there is nothing
    // to remove, and removing a queue file that isn't there is no error.
    for (const auto& e : fs::directory_iterator(in)) {
      if (e.path().filename().string().find("_compressed") != std::string::npos) fs::remove(e);
    }
    fs::remove(work / "compress-queue.json");
    engine_s += run_through_engine(config, in, parallel);
  }
  // The two times are means of the two rounds, while the ratio uses the sums, since the halves
  // cancel out. With 20 s direct and 20.6 s through the engine in total, it prints 10.00, 10.30
  // and 1.030.
  std::printf(
      "compress %d files, %u at a time: directly %.2f s, through the engine %.2f s, "
      "ratio %.3f (aim: at most 1.05)\n",
      n, parallel, direct_s / 2, engine_s / 2, engine_s / direct_s);

  // 10,000 PDFs in one folder.
  const fs::path many = work / "many";
  fs::create_directories(many);
  // Each file holds nothing but a PDF header line. That will do here because this engine is never
  // started, so no worker opens them.
  for (int i = 0; i < 10'000; ++i) {
    std::ofstream(many / ("scan_" + std::to_string(i) + ".pdf")) << "%PDF-1.4\n";
  }
  // Taken before the engine exists, so the difference printed at the end covers the engine itself
  // as well as its jobs.
  const long rss_before = rss_kib();
  EngineParts parts;
  parts.queue_path = work / "many-queue.json";
  parts.sink = std::make_unique<NullSink>();
  EngineState state;
  state.settings = compress_settings_default();
  auto engine = std::make_shared<Engine>(compress_hooks(), std::move(parts), std::move(state));
  const auto start = Clock::now();
  const auto added = engine->add_paths(std::span(&many, 1));
  const double add_s = seconds_since(start);
  std::printf("add_paths on a folder of 10,000 PDFs: %.3f s for %llu jobs (aim: under 1 s)\n",
              add_s, static_cast<unsigned long long>(added.added));
  // The engine is still in scope here, which keeps its jobs in memory while the second reading is
  // taken.
  std::printf("memory for 10,000 queued jobs: %ld KiB more resident\n", rss_kib() - rss_before);
  fs::remove_all(work);
  return 0;
}
