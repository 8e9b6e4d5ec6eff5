// One tool's engine over fakes, with the steps a tool test takes: add files, let the scheduler
// start workers, play a worker's lines and its end, and read the jobs back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/engine_fakes.h"
#include "support/temp_dir.h"

namespace qlx::testing {

// The start of a PDF file, enough for adding it to a queue.
inline constexpr std::string_view kPdfBytes = "%PDF-1.4\n%test\n";

class ToolRun {
 public:
  ToolRun(std::unique_ptr<const ToolHooks> hooks, ToolSettings settings) {
    build(std::move(hooks), std::move(settings));
  }

 protected:
  // For runs whose hooks need the test's folder: `build` makes the engine.
  ToolRun() = default;
  void build(std::unique_ptr<const ToolHooks> hooks, ToolSettings settings) {
    EngineState state;
    state.settings = std::move(settings);
    engine = world.make(std::move(hooks), std::move(state), dir.path() / "queue.json");
    times = engine->scheduler_start_times();
  }

 public:
  // A PDF below the test's folder; its canonical path.
  std::filesystem::path pdf(const std::string& relative) {
    return std::filesystem::canonical(dir.write(relative, std::string(kPdfBytes)));
  }

  AddPathsResult add(std::initializer_list<std::filesystem::path> paths) {
    std::vector<std::filesystem::path> list(paths);
    return engine->add_paths(list);
  }

  void set(const std::function<void(ToolSettings&)>& change) {
    engine->with_state([&](EngineState& s) { change(s.settings); });
  }

  // Starts the queue (the start must be accepted) and runs one scheduler pass.
  std::vector<StartedWorker> start() {
    auto started = engine->start();
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    return pass();
  }
  std::vector<StartedWorker> pass() { return engine->scheduler_pass(times); }

  // The request the worker was given.
  static Json request(const StartedWorker& worker) {
    auto value = parse_json(worker.request);
    EXPECT_TRUE(value.ok()) << worker.request;
    return value.ok() ? *value : Json();
  }

  void line(std::uint64_t id, std::string_view text) { engine->worker_stdout_line(id, text); }
  void error_line(std::uint64_t id, std::string_view text) { engine->worker_stderr_line(id, text); }

  // The worker prints `done` with the code and `extra` (a JSON text) and exits with the code.
  void done(const StartedWorker& worker, int code, std::string_view extra = "",
            std::string_view msg = "") {
    Json line = {{"t", "done"}, {"code", code}};
    if (!msg.empty()) line["msg"] = std::string(msg);
    if (!extra.empty()) line["extra"] = *parse_json(extra);
    engine->worker_stdout_line(worker.job_id, line.dump());
    ended(worker, code);
  }
  // The worker exits with the code (none: killed by a signal) without another line.
  void ended(const StartedWorker& worker, std::optional<int> code) {
    engine->worker_ended(worker.job_id, worker.process.pid, code);
  }

  Job job(std::uint64_t id) {
    return engine->with_state([&](EngineState& s) {
      const Job* found = s.jobs.find(id);
      EXPECT_NE(found, nullptr) << "no job " << id;
      return found ? *found : Job{};
    });
  }
  std::vector<Job> jobs() {
    return engine->with_state([](EngineState& s) { return s.jobs.to_vector(); });
  }
  OutputPlan plan(std::uint64_t id) {
    return engine->with_state([&](EngineState& s) {
      auto it = s.in_flight.find(id);
      EXPECT_NE(it, s.in_flight.end()) << "job " << id << " is not running";
      return it == s.in_flight.end() ? OutputPlan{} : it->second.plan;
    });
  }
  RunState run_state() {
    return engine->with_state([](EngineState& s) { return s.state; });
  }

  TempDir dir;
  FakeEngineWorld world;
  std::shared_ptr<Engine> engine;
  SchedulerTimes times;
};

// One row of a tool test's table of worker endings: how the worker ended (exit code, "extra" of its
// done line, message) and how the job must be settled for it.
struct WorkerEnding {
  const char* name;
  int code;
  const char* extra;
  const char* msg;
  JobStatus status;
  std::optional<ErrorKind> kind;
  std::optional<std::string> message;
};

inline void expect_settled(const Job& job, const WorkerEnding& ending) {
  EXPECT_EQ(job.status, ending.status);
  EXPECT_EQ(job.error_kind, ending.kind);
  EXPECT_EQ(job.message, ending.message);
}

}  // namespace qlx::testing
