// The compress engine for real: the asynchronous runtime, real worker processes, the worker
// script in the development runtime, files on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/engine_runtime.h"
#include "engine/keep_awake.h"
#include "engine/queue_file.h"
#include "platform/process.h"
#include "support/engine_fakes.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "tools/compress/compress_hooks.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

// Writes `count` small PDFs into `folder` that compress can always make smaller.
void make_pdfs(const fs::path& folder, int count) {
  // The sample script runs on the development runtime's own Python, and PYTHONHOME makes that
  // interpreter take its standard library from the same place.
  const fs::path runtime = QLX_TEST_RUNTIME_DIR;
  platform::SpawnRequest request;
  request.program = runtime / "python/bin/python3";
  request.args = {QLX_SOURCE_DIR "/scripts/make-sample-pdfs", folder.string(),
                  std::to_string(count)};
  request.env_set = {{"PYTHONHOME", (runtime / "python").string()}};
  auto child = platform::Child::spawn(request);
  // A failed ASSERT returns from this helper only. The calling test goes on, with the failure
  // recorded, and would then find fewer files than it expects.
  ASSERT_TRUE(child) << child.error();
  auto run = child->communicate("");
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;
}

// Runs an Engine on a real EngineRuntime, with only power, trash and the event sink replaced. A
// test puts files into dir, calls start_engine with a worker of its choice, drives the engine
// through its public calls and polls with eventually, because the work goes on in other threads
// and processes.
class CompressEngineForReal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, so no test meets the runtime pointer while
    // it is still null.
    if (!fs::exists(fs::path(QLX_TEST_RUNTIME_DIR) / "python/bin/python3")) {
      GTEST_SKIP() << "no development runtime";
    }
    fs::create_directories(dir.path() / "in");
    runtime = std::make_unique<EngineRuntime>(2, 2);
  }

  // Builds an engine around the fixture's shared parts and hands it to the runtime. Calling it
  // again replaces engine and sink, so shut the earlier engine down first, as the test of the
  // endings does.
  std::shared_ptr<Engine> start_engine(Result<WorkerConfig> config, EngineState state = {},
                                       std::unique_ptr<const ToolHooks> hooks = compress_hooks()) {
    // Only a state without jobs gets the default settings; one that brings jobs keeps the settings
    // it came with.
    if (state.jobs.empty()) state.settings = compress_settings_default();
    auto owned = std::make_unique<testing::RecordingSink>();
    // The plain pointer is taken before ownership moves into the engine's parts. It lets tests
    // read the recorded events and must not be used once the sink's owner is gone.
    sink = owned.get();
    EngineParts parts;
    parts.queue_path = queue_path();
    parts.shared = Shared{budget, keep_awake, nullptr};
    parts.sink = std::move(owned);
    // The signal has to come from the same runtime that is given the engine below, since that is
    // where the engine's scheduler runs.
    parts.wake = runtime->make_wake_signal();
    parts.runtime = std::move(config);
    parts.trash = &trash;
    engine = std::make_shared<Engine>(std::move(hooks), std::move(parts), std::move(state));
    runtime->start_engine(engine);
    return engine;
  }

  WorkerConfig real_worker() {
    return build_worker_config(QLX_TEST_RUNTIME_DIR, fs::path(QLX_SOURCE_DIR) / "worker");
  }

  // A stand-in worker: a shell script that reads its request, prints `line` every 50 ms for a
  // while and fails with code 4.
  WorkerConfig shell_worker(const std::string& line = "tick") {
    // The script first drains its input, so the request is read to the end before a line is
    // printed. 400 rounds of 0.05 s keep it alive for at least 20 s. The line is placed between
    // single quotes, so it must not contain one itself.
    const auto script = dir.write("slow.sh",
                                  "cat >/dev/null\n"
                                  "for i in $(seq 1 400); do echo '" +
                                      line +
                                      "'; sleep 0.05; done\n"
                                      "exit 4\n");
    WorkerConfig config;
    // The config names an interpreter and the script it runs, so a shell can stand where Python
    // normally does.
    config.python = "/bin/sh";
    config.worker = script;
    return config;
  }

  // A worker that starts one long-lived child and then ticks without starting any more: a shell
  // that starts a command with vfork cannot be stopped until its child has run it, so one stopped
  // at that moment would wait, not stopped, for ever.
  WorkerConfig ticking_worker_with_a_child() {
    // The output is flushed line by line because Python buffers what it writes to a pipe, and the
    // ticks would otherwise arrive late and in blocks. The child sleeps for 60 s, well beyond the
    // roughly 20 s of ticking, so it is there whenever the test pauses.
    const auto script = dir.write("ticking.py",
                                  "import subprocess, sys, time\n"
                                  "sys.stdin.read()\n"
                                  "child = subprocess.Popen(['sleep', '60'])\n"
                                  "for _ in range(400):\n"
                                  "    print('tick', flush=True)\n"
                                  "    time.sleep(0.05)\n"
                                  "child.kill()\n"
                                  "sys.exit(4)\n");
    WorkerConfig config;
    config.python = "/usr/bin/python3";
    config.worker = script;
    return config;
  }

  fs::path queue_path() const { return dir.path() / "compress-queue.json"; }

  // Returns a copy taken within one with_state call, so a test can go through it while the engine
  // carries on. It doesn't follow later changes, which is why the polls below call it afresh each
  // time.
  std::vector<Job> jobs() {
    return engine->with_state([](EngineState& s) { return s.jobs.to_vector(); });
  }
  bool all_final() {
    // The check for an empty list is needed because all_of is true for an empty range, and a wait
    // would then succeed with no job at all.
    auto all = jobs();
    return !all.empty() &&
           std::all_of(all.begin(), all.end(), [](const Job& j) { return is_final(j.status); });
  }
  // One entry for each job in flight. Tests wait for it to fill to know that a worker has been
  // launched, and for it to empty to know that the engine has let go of its workers.
  std::vector<std::uint32_t> pids() {
    return engine->with_state([](EngineState& s) {
      std::vector<std::uint32_t> out;
      for (const auto& [id, e] : s.in_flight) out.push_back(e.pid);
      return out;
    });
  }

  // Members are destroyed in reverse order: the engine pointer and the runtime go before the
  // trash, which the engine holds by plain address, and the directory with all the files goes
  // last.
  testing::TempDir dir;
  std::shared_ptr<testing::FakePower> power = std::make_shared<testing::FakePower>();
  std::shared_ptr<WorkerBudget> budget = std::make_shared<WorkerBudget>(4);
  std::shared_ptr<KeepAwake> keep_awake = std::make_shared<KeepAwake>(power);
  testing::FolderTrash trash{dir.path() / "trash"};
  std::unique_ptr<EngineRuntime> runtime;
  std::shared_ptr<Engine> engine;
  testing::RecordingSink* sink = nullptr;
};

TEST_F(CompressEngineForReal, CompressesAFolderAndFailsTheBrokenFileAlone) {
  make_pdfs(dir.path() / "in", 3);
  // It begins with the PDF marker, so it is accepted as a job and fails only when the worker opens
  // it. With the three samples that makes the 4 added files.
  dir.write("in/broken.pdf", "%PDF-1.4\nthis is not a PDF at all\n");
  start_engine(real_worker());
  const fs::path folder = dir.path() / "in";
  auto added = engine->add_paths(std::span(&folder, 1));
  EXPECT_EQ(added.added, 4u);
  ASSERT_TRUE(engine->set_settings({{"parallelFiles", 2}}));
  ASSERT_TRUE(engine->start());
  ASSERT_TRUE(eventually([&] { return all_final(); }, std::chrono::seconds(120)));

  for (const Job& job : jobs()) {
    const std::string name = job.input.filename().string();
    if (name == "broken.pdf") {
      EXPECT_EQ(job.status, JobStatus::failed);
      EXPECT_EQ(job.error_kind, ErrorKind::invalid_input) << job.message.value_or("");
      EXPECT_EQ(job.attempts, 1u) << "the file's own damage is not retried";
      continue;
    }
    EXPECT_EQ(job.status, JobStatus::done) << name << ": " << job.message.value_or("");
    ASSERT_TRUE(job.output);
    EXPECT_EQ(job.output->filename(), job.input.stem().string() + "_compressed.pdf");
    EXPECT_TRUE(fs::exists(*job.output));
    // Compares sizes with the input as it was when added, which is why the samples have to be
    // files that can shrink.
    EXPECT_LT(*job.output_size, job.size_bytes);
  }
  // Nothing half-written is left beside the outputs.
  for (const auto& entry : fs::directory_iterator(dir.path() / "in")) {
    EXPECT_EQ(entry.path().string().find(".qlx-partial"), std::string::npos) << entry.path();
  }
  // Polled, because the last job can turn final before the run itself goes idle.
  ASSERT_TRUE(eventually([&] {
    return engine->with_state([](EngineState& s) { return s.state == RunState::idle; });
  }));
  EXPECT_TRUE(eventually([&] {
    // Events are recorded from the engine's side while this thread reads them, so the list is read
    // only under the sink's mutex.
    std::lock_guard lock(sink->mutex);
    return std::any_of(sink->events.begin(), sink->events.end(),
                       [](const auto& e) { return e.name == "engine://compress/finished"; });
  }));
}

TEST_F(CompressEngineForReal, PauseStopsTheWorkerProcessesAndStartResumesThem) {
  dir.write("in/a.pdf", "%PDF-1.4\n");
  start_engine(ticking_worker_with_a_child());
  const fs::path file = dir.path() / "in/a.pdf";
  engine->add_paths(std::span(&file, 1));
  ASSERT_TRUE(engine->start());
  ASSERT_TRUE(eventually([&] { return !pids().empty(); }));
  // The worker's pid serves as its process group id, which takes for granted that the worker leads
  // a group of its own. all_members then looks at the worker and its sleeping child together.
  const auto pgid = static_cast<pid_t>(pids()[0]);
  // Paused once it is ticking, with its child started.
  ASSERT_TRUE(eventually([&] {
    const auto log = engine->job_log(jobs()[0].id);
    return std::find(log.begin(), log.end(), "tick") != log.end();
  }));
  // A child that ended just before the stop stays unreaped while its stopped parent cannot wait.
  auto stopped = [](char s) { return s == 'T' || s == 't' || s == 'Z'; };
  // A process waiting in sleep counts as running here; only the two stopped states do not. Both
  // the worker and its child spend nearly all their time asleep.
  auto running = [](char s) { return s != 'T' && s != 't'; };

  engine->pause();
  EXPECT_TRUE(eventually([&] { return testing::all_members(pgid, stopped); }));
  EXPECT_EQ(jobs()[0].status, JobStatus::paused);
  ASSERT_TRUE(engine->start());
  EXPECT_TRUE(eventually([&] { return testing::all_members(pgid, running); }));
  // The same processes went on, so this is still the first attempt. The kill below is what brings
  // the second: with a positive pid it hits the worker alone, not its group.
  EXPECT_EQ(jobs()[0].status, JobStatus::running);

  // Killed by hand: the job is retried with a second attempt.
  ::kill(pgid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return jobs()[0].attempts == 2; }));
  EXPECT_THAT(engine->job_log(jobs()[0].id),
              ::testing::Contains(::testing::StartsWith("── attempt 2: ")));
  engine->stop();
  // The stop is not complete when the call returns, so the status is read only after the worker
  // has left the in-flight list.
  ASSERT_TRUE(eventually([&] { return pids().empty(); }));
  EXPECT_EQ(jobs()[0].status, JobStatus::queued);
}

// Compress's hooks, except that a stage's share of the job cannot be worked out.
class ThrowingStageHooks final : public ToolHooks {
 public:
  ToolKey tool_key() const override { return inner_->tool_key(); }
  std::string_view worker_noun() const override { return inner_->worker_noun(); }
  PlanOutcome plan_job(const Job& job, const ToolSettings& settings,
                       const ClaimedPaths& reserved) const override {
    return inner_->plan_job(job, settings, reserved);
  }
  Result<WorkerRequest> build_request(const Job& job, const OutputPlan& plan,
                                      const ToolSettings& settings) const override {
    return inner_->build_request(job, plan, settings);
  }
  // Reached when the worker reports a stage, so the exception rises in the middle of handling a
  // line, with the worker alive and its job in flight.
  std::pair<double, double> stage_band(std::string_view) const override {
    throw std::runtime_error("no band for this stage");
  }
  WorkerOutcome outcome(const WorkerEnd& end, const OutputPlan& plan) const override {
    return inner_->outcome(end, plan);
  }

 private:
  // The real hooks do everything else, so planning and the request succeed and a worker does start
  // before the fault.
  std::unique_ptr<const ToolHooks> inner_ = compress_hooks();
};

// A worker's line whose handling throws must not leave its job running for ever: the worker is
// ended, the job queued again and the engine paused with the reason.
TEST_F(CompressEngineForReal, AFaultInAWorkersTaskEndsItsWorkerAndPausesTheEngine) {
  dir.write("in/a.pdf", "%PDF-1.4\n");
  // The printed line is a stage message instead of a plain tick, since that is what makes the
  // engine ask for stage_band. The empty state gets the default settings.
  start_engine(shell_worker(R"({"t": "stage", "desc": "Compressing"})"), {},
               std::make_unique<ThrowingStageHooks>());
  const fs::path file = dir.path() / "in/a.pdf";
  engine->add_paths(std::span(&file, 1));
  ASSERT_TRUE(engine->start());
  ::testing::internal::CaptureStderr();
  const bool paused = eventually(
      [&] {
        return engine->with_state([](EngineState& s) {
          // The three conditions are read in one with_state call, so they hold at the same moment.
          // The empty in-flight list shows that the worker was ended too, not just the queue
          // paused.
          return s.state == RunState::paused && s.fatal && s.in_flight.empty();
        });
      },
      std::chrono::seconds(60));
  // Ends the capture before the assertion that may leave the test; otherwise it would stay open,
  // and a later capture in the same process would abort.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(paused);
  EXPECT_NE(err.find("no band for this stage"), std::string::npos) << err;
  EXPECT_EQ(engine->get_snapshot()["fatal"],
            "The queue stopped after an unexpected error: no band for this stage");
  EXPECT_EQ(jobs()[0].status, JobStatus::queued);
  // Unlike the worker killed by hand above, whose next run counts as attempt 2, a fault on the
  // engine's side costs the job nothing.
  EXPECT_EQ(jobs()[0].attempts, 0u) << "the attempt is not counted";
  EXPECT_FALSE(engine->is_busy());
  for (const auto& entry : fs::directory_iterator(dir.path() / "in")) {
    EXPECT_EQ(entry.path().string().find(".qlx-partial"), std::string::npos) << entry.path();
  }
}

TEST_F(CompressEngineForReal, ShutdownWritesAQueueThatStartUpRestores) {
  dir.write("in/a.pdf", "%PDF-1.4\n");
  dir.write("in/b.pdf", "%PDF-1.4\n");
  start_engine(shell_worker());
  const fs::path folder = dir.path() / "in";
  engine->add_paths(std::span(&folder, 1));
  ASSERT_TRUE(engine->start());
  // Shutting down only after a worker has started makes the saved queue come from a real
  // interruption, with a job in flight.
  ASSERT_TRUE(eventually([&] { return !pids().empty(); }));
  engine->shutdown();
  EXPECT_FALSE(engine->is_busy());

  // Reads the state back from the directory that holds queue_path, without asking the old engine,
  // so what is checked is what shutdown put on disk.
  EngineState restored = recover_engine_state(dir.path(), ToolKey::compress);
  ASSERT_EQ(restored.jobs.size(), 2u);
  for (const Job& job : restored.jobs) {
    EXPECT_EQ(job.status, JobStatus::queued);
    // The interrupted job comes back as if it had not been tried, so closing the program uses up
    // none of its retries.
    EXPECT_EQ(job.attempts, 0u);
  }
  EXPECT_EQ(restored.state, RunState::paused) << "a running queue comes back paused";
  for (const auto& entry : fs::directory_iterator(dir.path() / "in")) {
    EXPECT_EQ(entry.path().string().find(".qlx-partial"), std::string::npos) << entry.path();
  }
}

// Every way the engine ends a running worker takes with it what the worker started, also a child
// that left the worker's group and session, and the worker's temporary folder.
TEST_F(CompressEngineForReal, EveryEndingOfAWorkerTakesWhatItStartedAndItsTemporaryFolder) {
  enum class Ending { stop, cancel, stall, shutdown };
  const struct {
    const char* what;
    Ending ending;
  } cases[] = {{"stop", Ending::stop},
               {"cancel", Ending::cancel},
               {"stall", Ending::stall},
               {"shutdown", Ending::shutdown}};
  for (const auto& c : cases) {
    // Each case has its own folder and engine, so pid files and jobs of one case cannot be
    // mistaken for those of the next.
    const fs::path run = dir.path() / c.what;
    const fs::path input = run / "a.pdf";
    dir.write(input.lexically_relative(dir.path()).string(), "%PDF-1.4\n");
    WorkerConfig config;
    config.python = "/bin/sh";
    // The sleep gets a session of its own, so a signal to the worker's group misses it, and its
    // streams are redirected so that it holds none of the worker's pipes. A shell without job
    // control leaves background commands in its own group, so setsid need not fork and $! is the
    // sleep's own pid. The final wait keeps the worker alive.
    config.worker = dir.write(input.lexically_relative(dir.path()).replace_extension("sh").string(),
                              "cat >/dev/null\necho \"$TMPDIR\" >'" + (run / "tmpdir").string() +
                                  "'\nsetsid sleep 60 </dev/null >/dev/null 2>&1 & echo $! >'" +
                                  (run / "escaped.pid").string() + "'\nwait\n");
    start_engine(std::move(config));
    engine->add_paths(std::span(&input, 1));
    // With no retries a stalled job ends as failed with its error kind, instead of being queued
    // and started again.
    ASSERT_TRUE(engine->set_settings({{"stallTimeoutMin", 1}, {"maxRetries", 0}}));
    ASSERT_TRUE(engine->start());
    // The script writes tmpdir before escaped.pid, so once a pid can be read the folder's name is
    // there as well.
    const pid_t escaped = testing::pid_written_to((run / "escaped.pid").string());
    ASSERT_GT(escaped, 0) << c.what;
    const std::string folder = testing::first_line_of((run / "tmpdir").string());
    ASSERT_TRUE(fs::is_directory(folder)) << c.what << ": " << folder;

    const std::uint64_t id = jobs()[0].id;
    switch (c.ending) {
      case Ending::stop:
        engine->stop();
        break;
      case Ending::cancel:
        engine->cancel_jobs(std::span(&id, 1));
        break;
      // Time is added by hand instead of being waited for: 61'000 ms is just over the 1 minute, or
      // 60'000 ms, set above.
      case Ending::stall:
        // A minute and more of running without a sign of progress.
        engine->with_state([&](EngineState& s) { s.jobs.find(id)->active_ms += 61'000; });
        break;
      case Ending::shutdown:
        engine->shutdown();
        break;
    }
    EXPECT_TRUE(eventually([&] { return pids().empty(); })) << c.what;
    // The state '-' stands for a process that no longer exists.
    EXPECT_TRUE(eventually([&] { return testing::state_of(escaped) == '-'; })) << c.what;
    EXPECT_TRUE(eventually([&] { return !fs::exists(folder); })) << c.what;
    if (c.ending == Ending::stall) {
      EXPECT_EQ(jobs()[0].error_kind, ErrorKind::timeout) << c.what;
    }
    // If the check above failed, the sleep is ended here, so a failing case doesn't leave it
    // behind.
    if (testing::state_of(escaped) != '-') ::kill(escaped, SIGKILL);
    // Ends this engine before the next round replaces it. In the shutdown case this is a second
    // call on the same engine.
    engine->shutdown();
  }
}

}  // namespace
}  // namespace qlx
