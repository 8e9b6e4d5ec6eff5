/*
 * Checks how a finished job turns into usage events and when those events reach the queue. The
 * table test calls usage_events_for_job directly, so its rows show where counts, times and pages
 * change bucket. The fixture tests go one level up, through on_job_finished or through an engine
 * driven by hand with scheduler passes and worker_ended, and then read the queue of a UsageState
 * that the fixture and the engine share. That sharing needs the state to be handed to the fake
 * world before the engine is made.
 */
#include "engine/usage_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/engine_fakes.h"
#include "support/temp_dir.h"
#include "tools/compress/compress_hooks.h"

namespace qlx {
namespace {

// The id is fixed at 1, which is the id the direct on_job_finished calls look up. The member paths
// are all the same, since only their number matters here. With the defaults, a job has an empty
// input list, 5 pages and 0 ms, which gives the buckets one, to_10 and under_10s.
Job finished_job(JobStatus status, std::size_t inputs = 0, std::optional<std::uint32_t> pages = 5,
                 std::uint64_t active_ms = 0, std::optional<ErrorKind> kind = std::nullopt) {
  Job job;
  job.id = 1;
  job.input = "/in/a.pdf";
  job.inputs.assign(inputs, "/in/member.pdf");
  job.status = status;
  job.pages = pages;
  job.active_ms = active_ms;
  job.error_kind = kind;
  return job;
}

// The braces follow the order that ToolRunEvent takes, with redaction first and the tool near the
// end, which is not the order of these parameters. Changing either order means changing this
// mapping.
ToolRunEvent run(UsageTool tool, UsageOutcome outcome, UsageFiles files, UsageDuration duration,
                 UsagePages pages, UsageRedaction redaction = UsageRedaction::off) {
  return ToolRunEvent{redaction, outcome, files, duration, tool, pages};
}

TEST(UsageEventsForJob, BucketsTheFinishedJob) {
  using D = UsageDuration;
  using F = UsageFiles;
  using O = UsageOutcome;
  using P = UsagePages;
  using T = UsageTool;
  // An empty events list means the status must produce nothing. The rows sit on the edges of the
  // buckets: 5 files give two_to_five and 6 give six_to_twenty, 9'999 ms gives under_10s and
  // 10'000 gives to_1m, 1000 pages give to_1000 and 1001 give more. Both 0 and 1 inputs count as
  // one file, because a job can carry its single file in input with an empty list.
  struct Case {
    std::string what;
    ToolKey tool;
    Job job;
    bool redaction;
    std::vector<UsageEvent> events;
  } cases[] = {
      {"ocr done",
       ToolKey::ocr,
       finished_job(JobStatus::done, 0, 11, 60'000),
       false,
       {run(T::ocr, O::ok, F::one, D::to_10m, P::to_100)}},
      {"merge of 21 for 600000 ms",
       ToolKey::merge,
       finished_job(JobStatus::done, 21, 1, 600'000),
       false,
       {run(T::merge, O::ok, F::more, D::longer, P::to_10)}},
      {"merge of 20 for 599999 ms",
       ToolKey::merge,
       finished_job(JobStatus::done, 20, 1, 599'999),
       false,
       {run(T::merge, O::ok, F::six_to_twenty, D::to_10m, P::to_10)}},
      {"two to five, bounds",
       ToolKey::merge,
       finished_job(JobStatus::skipped, 2, 0, 9'999),
       false,
       {run(T::merge, O::skipped, F::two_to_five, D::under_10s, P::to_10)}},
      {"five, ten seconds",
       ToolKey::split,
       finished_job(JobStatus::done, 5, 10, 10'000),
       false,
       {run(T::split, O::ok, F::two_to_five, D::to_1m, P::to_10)}},
      {"six files, a minute less one",
       ToolKey::merge,
       finished_job(JobStatus::done, 6, 100, 59'999),
       false,
       {run(T::merge, O::ok, F::six_to_twenty, D::to_1m, P::to_100)}},
      {"pages 101 and 1000",
       ToolKey::compress,
       finished_job(JobStatus::done, 1, 1000),
       false,
       {run(T::compress, O::ok, F::one, D::under_10s, P::to_1000)}},
      {"pages 1001",
       ToolKey::compress,
       finished_job(JobStatus::done, 0, 1001),
       false,
       {run(T::compress, O::ok, F::one, D::under_10s, P::more)}},
      {"pages unknown",
       ToolKey::extract,
       finished_job(JobStatus::cancelled, 0, std::nullopt),
       true,
       {run(T::extract, O::cancelled, F::one, D::under_10s, P::unknown, UsageRedaction::on)}},
      {"failed with a kind",
       ToolKey::ocr,
       finished_job(JobStatus::failed, 0, 3, 0, ErrorKind::timeout),
       false,
       {run(T::ocr, O::error, F::one, D::under_10s, P::to_10),
        FileFailedEvent{T::ocr, ErrorKind::timeout}}},
      {"failed without a kind",
       ToolKey::split,
       finished_job(JobStatus::failed, 0, 3),
       false,
       {run(T::split, O::error, F::one, D::under_10s, P::to_10)}},
      {"queued", ToolKey::ocr, finished_job(JobStatus::queued), false, {}},
      {"running", ToolKey::ocr, finished_job(JobStatus::running), false, {}},
      {"paused", ToolKey::ocr, finished_job(JobStatus::paused), false, {}},
  };
  // EXPECT lets the later rows run after a mismatch, and the printed text tells which row failed.
  for (const auto& k : cases) {
    EXPECT_EQ(usage_events_for_job(k.tool, k.job, k.redaction), k.events) << k.what;
  }
}

// The keep-awake thread is detached and may run after the fakes are gone. A test that runs a
// worker keeps one thread alive throughout (a busy stand-in engine) and waits for it to let go.
[[maybe_unused]] int holds(const testing::FakePower& power) {
  return power.held;
}
// With both overloads the waiting loop compiles whether the fake world keeps its power object by
// value or behind a shared pointer. One of the two then has no caller, hence the maybe_unused
// marks.
[[maybe_unused]] int holds(const std::shared_ptr<testing::FakePower>& power) {
  return power->held;
}

// Copies the events while the lock is held, so a test can compare them afterwards without it. The
// queue itself is left as it was, so a second look sees the same events.
std::vector<UsageEvent> queued(UsageState& usage) {
  return usage.locked([](UsageState::Queue& q) {
    return std::vector<UsageEvent>(q.events.begin(), q.events.end());
  });
}

// Member order matters: usage is initialised from dir.path(), so dir has to be declared before it.
// Each test gets a new directory, world and usage state.
class OnJobFinishedTest : public ::testing::Test {
 protected:
  // Builds an engine around a single job. The job's id is read for next_id before the job is moved
  // into the queue, and usage goes into the world before make, so that queued(*usage) sees what
  // the engine adds.
  std::shared_ptr<Engine> engine_with(Job job) {
    EngineState state;
    state.settings = compress_settings_default();
    state.next_id = job.id + 1;
    state.jobs.insert_or_assign(std::move(job));
    world.usage = usage;
    return world.make(compress_hooks(), std::move(state), dir.path() / "compress-queue.json");
  }

  testing::TempDir dir;
  testing::FakeEngineWorld world;
  std::shared_ptr<UsageState> usage = std::make_shared<UsageState>(
      dir.path(), "https://usage.test/v1/events", "1.0", Prefs{true, true});
};

// The input file is never created, so the scheduler pass itself ends the job with missing_input
// and no worker has to be played. The run event must come before the failure event, and pages are
// unknown because the job never had a page count.
TEST_F(OnJobFinishedTest, AJobFailedBeforeItsWorkerStartedQueuesItsEventsInOrder) {
  Job job;
  job.id = 7;
  job.input = dir.path() / "gone.pdf";
  job.base_dir = dir.path();
  auto engine = engine_with(job);
  ASSERT_TRUE(engine->start());
  auto times = engine->scheduler_start_times();
  (void)engine->scheduler_pass(times);

  EXPECT_EQ(queued(*usage), (std::vector<UsageEvent>{
                                run(UsageTool::compress, UsageOutcome::error, UsageFiles::one,
                                    UsageDuration::under_10s, UsagePages::unknown),
                                FileFailedEvent{UsageTool::compress, ErrorKind::missing_input}}));
}

// Uses one job for two cases: cancelled while still queued, then retried and failed with the queue
// switched off.
TEST_F(OnJobFinishedTest, AJobCancelledWhileQueuedQueuesNothingAndNothingIsQueuedWhileOff) {
  Job job;
  job.id = 3;
  job.input = dir.path() / "gone.pdf";
  job.base_dir = dir.path();
  auto engine = engine_with(job);
  const std::uint64_t ids[] = {3};
  engine->cancel_jobs(ids);
  EXPECT_TRUE(queued(*usage).empty());

  // With usage data off the events are built and dropped by the queue.
  engine->retry_jobs(ids);
  // The switch is set under the lock and before the scheduler pass, because that pass is what
  // fails the job.
  usage->locked([](UsageState::Queue& q) { q.enabled = false; });
  ASSERT_TRUE(engine->start());
  auto times = engine->scheduler_start_times();
  (void)engine->scheduler_pass(times);
  // Shows that the job did finish. Without this check, an empty queue could just mean that the
  // pass had not touched the job.
  EXPECT_EQ(engine->with_state([](EngineState& s) { return s.jobs.find(3)->status; }),
            JobStatus::failed);
  EXPECT_TRUE(queued(*usage).empty());
}

// Calls on_job_finished on a hand-made state, so no engine or worker is involved and the settings
// are the only thing that varies between rows.
TEST_F(OnJobFinishedTest, TheRedactionFlagIsTheOneInTheSettingsWhenTheJobFinishes) {
  struct Case {
    ToolKey tool;
    ToolSettings settings;
    bool redact;
    UsageRedaction expected;
  } cases[] = {
      {ToolKey::extract, extract_settings_default(), true, UsageRedaction::on},
      {ToolKey::extract, extract_settings_default(), false, UsageRedaction::off},
      {ToolKey::ocr, ocr_settings_default(), true, UsageRedaction::on},
      {ToolKey::compress, compress_settings_default(), false, UsageRedaction::off},
  };
  for (auto& k : cases) {
    // Only the alternative that the settings hold is changed. Compress settings match neither
    // line, so that row expects off whatever its redact value is.
    if (auto* e = std::get_if<ExtractSettings>(&k.settings.part)) e->redact.enabled = k.redact;
    if (auto* o = std::get_if<OcrSettings>(&k.settings.part)) o->redact.enabled = k.redact;
    EngineState state;
    state.settings = k.settings;
    state.jobs.insert_or_assign(finished_job(JobStatus::done));
    // The usage state is shared by all rows. Without clearing it, the second row would find two
    // events and fail the size check.
    usage->locked([](UsageState::Queue& q) { q.events.clear(); });
    on_job_finished(k.tool, state, 1, usage.get());
    const auto events = queued(*usage);
    // This must be an ASSERT, because the next line reads events[0].
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ToolRunEvent>(events[0]).redaction, k.expected) << tool_key_name(k.tool);
  }
  // An engine without usage state, or an unknown id, queues nothing and does not fail.
  EngineState state;
  state.settings = compress_settings_default();
  state.jobs.insert_or_assign(finished_job(JobStatus::done));
  on_job_finished(ToolKey::compress, state, 1, nullptr);
  // The last row of the table left its event in the queue, so it has to go before the final
  // emptiness check means anything.
  usage->locked([](UsageState::Queue& q) { q.events.clear(); });
  on_job_finished(ToolKey::compress, state, 99, usage.get());
  EXPECT_TRUE(queued(*usage).empty());
}

// Follows one job through two attempts, playing the worker's end by hand. The input is really
// written to disk here, so that a pass starts a worker instead of failing the job for a missing
// file.
TEST_F(OnJobFinishedTest, OnlyTheAttemptThatEndsAJobQueuesItsEvent) {
  Job job;
  job.id = 4;
  job.input = dir.write("in/a.pdf", "%PDF-1.7\n");
  job.base_dir = dir.path() / "in";
  auto engine = engine_with(job);
  // One retry is what sends the job back to queued after the first lost worker, rather than to a
  // final status.
  engine->with_state([](EngineState& s) { s.settings.engine.max_retries = 1; });
  const int stand_in = 0;
  // Polls every millisecond for up to 20 seconds. Running out of time is not reported here; the
  // function just returns.
  auto wait_for_holds = [&](int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (holds(world.power) != n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  set_engine_busy(*world.keep_awake, &stand_in, true);
  wait_for_holds(1);
  ASSERT_TRUE(engine->start());
  auto times = engine->scheduler_start_times();

  // The first attempt crashes and is queued again: no event.
  auto started = engine->scheduler_pass(times);
  ASSERT_EQ(started.size(), 1u);
  // The pid must be the one the pass returned for this attempt. The second attempt has its own
  // entry, which is why started is assigned again below.
  engine->worker_ended(4, started[0].process.pid, std::nullopt);
  ASSERT_EQ(engine->with_state([](EngineState& s) { return s.jobs.find(4)->status; }),
            JobStatus::queued);
  EXPECT_TRUE(queued(*usage).empty());

  // The second is cancelled while its worker runs: one event when the worker has ended.
  started = engine->scheduler_pass(times);
  ASSERT_EQ(started.size(), 1u);
  const std::uint64_t ids[] = {4};
  // Cancelling a job whose worker runs does not finish it yet. The queue is still empty after this
  // call, and the event comes from worker_ended.
  engine->cancel_jobs(ids);
  EXPECT_TRUE(queued(*usage).empty());
  engine->worker_ended(4, started[0].process.pid, std::nullopt);
  EXPECT_EQ(
      queued(*usage),
      (std::vector<UsageEvent>{run(UsageTool::compress, UsageOutcome::cancelled, UsageFiles::one,
                                   UsageDuration::under_10s, UsagePages::unknown)}));
}

}  // namespace
}  // namespace qlx
