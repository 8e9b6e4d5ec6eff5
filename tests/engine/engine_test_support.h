// An engine of the compress tool over fakes, with queued jobs whose inputs are real files in a
// private folder, and helpers to read what its event pump sends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/engine_fakes.h"
#include "support/temp_dir.h"
#include "tools/compress/compress_hooks.h"

namespace qlx::testing {

class EngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<Engine> make_engine(std::unique_ptr<const ToolHooks> hooks = compress_hooks(),
                                      Result<WorkerConfig> runtime = WorkerConfig{}) {
    EngineState state;
    state.settings = settings_default(hooks->tool_key());
    state.settings.engine.parallel_files = 2;
    state.settings.engine.max_retries = 1;
    world.trash = FolderTrash(dir.path() / "trash");
    engine = world.make(std::move(hooks), std::move(state), queue_path(), std::move(runtime));
    times = engine->scheduler_start_times();
    return engine;
  }

  std::filesystem::path queue_path() const { return dir.path() / "compress-queue.json"; }

  // A queued job whose input is a small file named `name`.
  std::uint64_t add_job(const std::string& name) {
    const std::string input = dir.write("in/" + name, "%PDF-1.4\n");
    return engine->with_state([&](EngineState& s) {
      Job job;
      job.id = s.next_id++;
      job.input = input;
      job.base_dir = dir.path() / "in";
      s.jobs.insert_or_assign(job);
      return job.id;
    });
  }

  Job job(std::uint64_t id) {
    return engine->with_state([&](EngineState& s) { return *s.jobs.find(id); });
  }
  const InFlightEntry* entry(std::uint64_t id) {
    return engine->with_state([&](EngineState& s) -> const InFlightEntry* {
      auto it = s.in_flight.find(id);
      return it == s.in_flight.end() ? nullptr : &it->second;
    });
  }
  RunState run_state() {
    return engine->with_state([](EngineState& s) { return s.state; });
  }

  // One scheduler pass after `ms` more milliseconds.
  std::vector<StartedWorker> pass(int ms = 0) {
    world.clock.advance(std::chrono::milliseconds(ms));
    return engine->scheduler_pass(times);
  }

  // The events of one pump pass, by name.
  std::vector<RecordedEvent> pump() {
    world.sink->take();
    engine->pump_pass();
    return world.sink->take();
  }
  static std::vector<std::string> names(const std::vector<RecordedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
  }

  // The worker of `id` prints `lines` and then ends with `exit_code`.
  void finish_worker(std::uint64_t id, std::vector<std::string> lines,
                     std::optional<int> exit_code = 0) {
    const InFlightEntry* e = entry(id);
    ASSERT_NE(e, nullptr);
    const std::uint32_t pid = e->pid;
    for (const auto& line : lines) engine->worker_stdout_line(id, line);
    engine->worker_ended(id, pid, exit_code);
  }

  TempDir dir;
  FakeEngineWorld world;
  std::shared_ptr<Engine> engine;
  SchedulerTimes times;
};

}  // namespace qlx::testing
