/*
 * Tests a job's way through the scheduler: a pass starts queued jobs within the limits, the
 * worker's lines change the job, and the worker's end commits the output, retries the job or
 * settles it. Time, workers, budget and trash are fakes, while the files are real ones in a
 * private folder. A pass must have started a job before its worker can be finished, because the
 * in-flight entry made there holds the partial path and the pid. The tests near the end swap in
 * their own hooks or trash, and the last one checks the parsing of worker lines without an engine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "engine/engine_test_support.h"
#include "engine/worker_line.h"

namespace qlx {
namespace {

using ::testing::ElementsAre;
using testing::EngineTest;
using ::testing::HasSubstr;

class Scheduler : public EngineTest {
 protected:
  // The fixture's engine allows two parallel files and one retry; calling set_settings later
  // replaces both, with defaults for whatever is not named.
  void SetUp() override { make_engine(); }

  // The worker wrote its output to the partial path and said it is done.
  void succeed(std::uint64_t id, const std::string& content = "%PDF-small") {
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the worker's end lets the engine look at it.
    std::ofstream(entry(id)->plan.entries[0].partial_path) << content;
    finish_worker(id, {R"({"t":"done","code":0})"});
  }
};

TEST_F(Scheduler, StartsQueuedJobsInOrderWithinParallelFiles) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(add_job("f" + std::to_string(i) + ".pdf"));
  ASSERT_TRUE(engine->start());
  auto started = pass();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].job_id, ids[0]);
  EXPECT_EQ(started[1].job_id, ids[1]);
  EXPECT_TRUE(pass().empty()) << "two are running";

  // One finished job frees one place, so the next pass starts exactly the third job and leaves the
  // other two waiting.
  succeed(ids[0]);
  started = pass();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].job_id, ids[2]);
  EXPECT_EQ(job(ids[0]).status, JobStatus::done);
  EXPECT_EQ(job(ids[0]).output, dir.path() / "in/f0_compressed.pdf");
  // The size is that of the file the worker left: "%PDF-small" is 10 bytes.
  EXPECT_EQ(job(ids[0]).output_size, 10u);
  EXPECT_EQ(job(ids[0]).progress, 1);
}

TEST_F(Scheduler, WaitsForTheSharedBudget) {
  const auto a = add_job("a.pdf");
  const auto grant = world.budget->acquire_slots(8);  // another tool holds every slot
  ASSERT_TRUE(grant.granted);
  ASSERT_TRUE(engine->start());
  // Lack of slots is no failure: the job stays queued and the engine stays running, so the next
  // pass can try again. The engine is not busy meanwhile, as it has no worker.
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(job(a).status, JobStatus::queued);
  EXPECT_EQ(run_state(), RunState::running);
  EXPECT_FALSE(engine->is_busy());
  world.budget->release_slots(grant.held);
  EXPECT_GE(world.wake->count, 1) << "a release wakes the scheduler";
  EXPECT_EQ(pass().size(), 1u);
}

TEST_F(Scheduler, RequestOfACompressJob) {
  const auto a = add_job("a.pdf");
  ASSERT_TRUE(engine->set_settings({{"preset", "lossless"}}));
  ASSERT_TRUE(engine->start());
  auto started = pass();
  ASSERT_EQ(started.size(), 1u);
  const auto partial = entry(a)->plan.entries[0].partial_path.string();
  // Compares the exact request text, so a renamed, added or missing option shows up here. The keys
  // are in alphabetical order, and options that the settings did not name carry their defaults,
  // such as 150 for targetDpi.
  EXPECT_EQ(started[0].request,
            R"({"input":")" + job(a).input.string() +
                R"(","options":{"invalidateSignatures":false,"jpegQuality":75,"preset":"lossless",)"
                R"("reduceColours":true,"removeMetadata":false,"removeThumbnails":true,)"
                R"("targetDpi":150},"output":")" +
                partial + R"(","tool":"compress"})");
  EXPECT_THAT(engine->job_log(a), ElementsAre("── attempt 1: " + job(a).input.string()));
  const Job running = job(a);
  EXPECT_EQ(running.status, JobStatus::running);
  EXPECT_EQ(running.attempts, 1u);
  EXPECT_EQ(running.stage, "Starting");
  // pass() without an argument does not move the fake clock, so the start time equals the current
  // one.
  EXPECT_EQ(running.started_at, world.clock.unix_ms_);
}

TEST_F(Scheduler, TheLogNamesAnOutputOnlyOnceItIsWritten) {
  const std::string final_path = (dir.path() / "in/a_compressed.pdf").string();
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // the worker's last lines
    bool writes_output;
    // The writing case comes first because the folder outlives make_engine: its a_compressed.pdf
    // is still there in the later cases. Those expect no output line, so final_path is compared
    // only while the name is free.
    bool names_output;
  } cases[] = {
      {"done", {R"({"t":"done","code":0})"}, true, true},
      {"failed", {R"({"t":"done","code":2,"msg":"Damaged PDF"})"}, false, false},
      {"done without its output", {R"({"t":"done","code":0})"}, false, false},
  };
  for (const auto& c : cases) {
    make_engine();
    const auto a = add_job("a.pdf");
    // Without retries the first failure is final.
    ASSERT_TRUE(engine->set_settings({{"maxRetries", 0}}));
    ASSERT_TRUE(engine->start());
    ASSERT_EQ(pass().size(), 1u) << c.what;
    if (c.writes_output) std::ofstream(entry(a)->plan.entries[0].partial_path) << "%PDF-small";
    finish_worker(a, c.lines);
    bool named = false;
    for (const auto& line : engine->job_log(a)) {
      if (line.starts_with("── output:")) {
        named = true;
        EXPECT_EQ(line, "── output: " + final_path) << c.what;
      }
    }
    EXPECT_EQ(named, c.names_output) << c.what;
  }
}

TEST_F(Scheduler, JobsThatCannotStartAreSettledWithoutAnAttempt) {
  const auto gone = add_job("gone.pdf");
  const auto ok = add_job("ok.pdf");
  // The input vanishes after the job was queued, so the loss is found by the pass. That same pass
  // must go on to the next job instead of ending there.
  std::filesystem::remove(job(gone).input);
  ASSERT_TRUE(engine->start());
  auto started = pass();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].job_id, ok);
  const Job failed = job(gone);
  EXPECT_EQ(failed.status, JobStatus::failed);
  EXPECT_EQ(failed.error_kind, ErrorKind::missing_input);
  EXPECT_EQ(failed.message, "Input file no longer exists");
  EXPECT_EQ(failed.attempts, 0u);
  EXPECT_TRUE(failed.finished_at.has_value());

  // From here on the fake refuses to start workers. Job ok still runs in one of the two places, so
  // c is tried in the other, fails, and must give its slot back.
  world.workers.start_error = "No such file or directory";
  const auto c = add_job("c.pdf");
  pass();
  EXPECT_EQ(job(c).status, JobStatus::failed);
  EXPECT_EQ(job(c).error_kind, ErrorKind::crashed);
  EXPECT_EQ(job(c).message, "Could not start the compression worker: No such file or directory");
  EXPECT_EQ(job(c).attempts, 0u);
  EXPECT_EQ(world.budget->in_use(), 1u) << "only the running job holds a slot";
}

TEST_F(Scheduler, AnExistingOutputIsSkippedByTheConflictRule) {
  const auto a = add_job("a.pdf");
  dir.write("in/a_compressed.pdf");
  // parallelFiles is named again because set_settings fills what is missing from the defaults, not
  // from the fixture's value.
  ASSERT_TRUE(engine->set_settings({{"conflict", "skip"}, {"parallelFiles", 2}}));
  ASSERT_TRUE(engine->start());
  pass();
  EXPECT_EQ(job(a).status, JobStatus::skipped);
  EXPECT_EQ(job(a).error_kind, ErrorKind::output_exists);
  EXPECT_EQ(job(a).message, "Output already exists: a_compressed.pdf");
}

TEST_F(Scheduler, RunningOutOfRuntimePausesTheEngine) {
  add_job("a.pdf");
  ASSERT_TRUE(engine->start());
  // start() has already accepted the old runtime. The next pass meets the failed one, starts
  // nothing and pauses with its text as the fatal message.
  engine->set_runtime(fail("The OCR engine is incomplete: /rt"));
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(run_state(), RunState::paused);
  auto events = pump();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload["fatal"], "The OCR engine is incomplete: /rt");
}

TEST_F(Scheduler, ActiveTimeAndTheStallRule) {
  const auto a = add_job("a.pdf");
  ASSERT_TRUE(engine->set_settings({{"stallTimeoutMin", 1}, {"parallelFiles", 1}}));
  ASSERT_TRUE(engine->start());
  pass();
  // Active time is added in steps of at least 900 ms: the first 500 ms are held back, and with the
  // next 400 ms all 900 are credited at once.
  pass(500);
  EXPECT_EQ(job(a).active_ms, 0u) << "wake-ups under 900 ms add no time";
  pass(400);
  EXPECT_EQ(job(a).active_ms, 900u);
  // This brings the active time to 900 + 59 * 1000 = 59900 ms, just under the limit of 60000. The
  // worker's line then moves the mark to 59900, so the silence is counted from there.
  for (int i = 0; i < 59; ++i) pass(1000);
  engine->worker_stdout_line(a, "still here");
  const auto mark = entry(a)->mark;
  EXPECT_EQ(mark, job(a).active_ms);
  // Sixty more seconds give 119900 ms, exactly 60000 past the mark, which is still allowed; the
  // next second exceeds it.
  for (int i = 0; i < 60; ++i) pass(1000);
  EXPECT_EQ(entry(a)->stop, StopReason::none) << "exactly one minute of silence is allowed";
  pass(1000);
  EXPECT_EQ(entry(a)->stop, StopReason::stalled);
  // The entry outlives the kill. Only the worker's end, delivered below, settles the job, here as
  // a failure that may be retried.
  EXPECT_THAT(world.workers.killed, ElementsAre(entry(a)->pid));

  finish_worker(a, {}, std::nullopt);
  const Job retried = job(a);
  EXPECT_EQ(retried.status, JobStatus::queued);
  EXPECT_EQ(retried.message, "Retrying after: No progress for 1 min — stopped");
  EXPECT_EQ(retried.attempts, 1u);
  EXPECT_THAT(engine->job_log(a).back(), "[FAILED] No progress for 1 min — stopped");
}

TEST_F(Scheduler, SuspendedWorkersGainNoActiveTime) {
  const auto a = add_job("a.pdf");
  ASSERT_TRUE(engine->start());
  pass();
  engine->pause();
  // Five seconds would be far more than the 900 ms step, so a zero shows that suspended time is
  // left out and cannot lead to a stall.
  pass(5000);
  EXPECT_EQ(job(a).active_ms, 0u);
}

TEST_F(Scheduler, RetryableFailuresAreRetriedWhileAttemptsAllow) {
  const auto a = add_job("a.pdf");
  ASSERT_TRUE(engine->start());
  pass();
  // Code 4 is worth a retry. With one retry allowed the first failure queues the job again, and
  // the second, at attempts 2, is final and sets the error kind.
  finish_worker(a, {R"({"t":"done","code":4,"msg":"disk hiccup"})"});
  EXPECT_EQ(job(a).status, JobStatus::queued);
  EXPECT_EQ(job(a).message, "Retrying after: disk hiccup");
  pass();
  EXPECT_EQ(job(a).attempts, 2u);
  finish_worker(a, {R"({"t":"done","code":4,"msg":"disk hiccup"})"});
  EXPECT_EQ(job(a).status, JobStatus::failed);
  EXPECT_EQ(job(a).error_kind, ErrorKind::output_error);
  EXPECT_EQ(job(a).message, "disk hiccup");
  EXPECT_EQ(job(a).attempts, 2u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "in/.a.1.qlx-partial.pdf"));
}

TEST_F(Scheduler, OutcomesOfTheCompressCodes) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<int> exit_code;
    JobStatus status;
    std::optional<ErrorKind> kind;
    std::string message;
  };
  // The code of a "done" line wins over the exit code, as the first row shows with 6 against an
  // exit of 0. For codes 6 and 8 the tool's own text replaces the worker's. A job that is queued
  // again has no error kind yet. The value 4294967298 is 2^32 + 2: cut down to 32 bits it would
  // read as code 2 and fail the job for good, instead of being retried as a crash.
  const Case cases[] = {
      {{R"({"t":"done","code":6,"msg":"own text"})"},
       0,
       JobStatus::skipped,
       ErrorKind::no_savings,
       "Already optimized — compressing wouldn't make it smaller"},
      {{},
       6,
       JobStatus::skipped,
       ErrorKind::no_savings,
       "Already optimized — compressing wouldn't make it smaller"},
      {{R"({"t":"done","code":2})"},
       2,
       JobStatus::failed,
       ErrorKind::invalid_input,
       "Invalid or unsupported PDF"},
      {{R"({"t":"done","code":8,"msg":"x"})"},
       8,
       JobStatus::failed,
       ErrorKind::encrypted,
       "Encrypted or password-protected PDF"},
      {{R"({"t":"done","code":20})"},
       20,
       JobStatus::skipped,
       ErrorKind::digitally_signed,
       std::string(kCompressSignedText)},
      // Without a "done" line the exit code decides, with the newest error as the message.
      {{R"({"t":"log","level":"ERROR","msg":"qpdf said no"})"},
       2,
       JobStatus::failed,
       ErrorKind::invalid_input,
       "qpdf said no"},
      // A code that does not fit 32 bits is malformed: a crash.
      {{R"({"t":"done","code":4294967298})"},
       0,
       JobStatus::queued,
       std::nullopt,
       "Retrying after: The worker crashed"},
      {{R"({"t":"done","code":2.5})"},
       0,
       JobStatus::queued,
       std::nullopt,
       "Retrying after: The worker crashed"},
      {{},
       std::nullopt,
       JobStatus::queued,
       std::nullopt,
       "Retrying after: Worker exited unexpectedly"},
  };
  for (const auto& c : cases) {
    make_engine();
    const auto a = add_job("a.pdf");
    ASSERT_TRUE(engine->start());
    ASSERT_EQ(pass().size(), 1u);
    finish_worker(a, c.lines, c.exit_code);
    const Job j = job(a);
    EXPECT_EQ(j.status, c.status) << c.message;
    EXPECT_EQ(j.error_kind, c.kind) << c.message;
    EXPECT_EQ(j.message, c.message);
    // None of these ends is a success, so no final file may appear, whatever the job's status.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "in/a_compressed.pdf"));
  }
}

TEST_F(Scheduler, FatalOutcomePausesTheEngineAndRequeuesTheJob) {
  const auto a = add_job("a.pdf");
  const auto b = add_job("b.pdf");
  ASSERT_TRUE(engine->start());
  ASSERT_EQ(pass().size(), 2u);
  // Code 3 is a fault of the setup and not of the file. The job therefore goes back to the queue
  // with its attempt taken back, and the engine pauses so that the other queued jobs do not run
  // into the same fault.
  finish_worker(a, {R"({"t":"done","code":3,"msg":"pikepdf is missing"})"});
  EXPECT_EQ(run_state(), RunState::paused);
  EXPECT_EQ(job(a).status, JobStatus::queued);
  EXPECT_EQ(job(a).attempts, 0u);
  EXPECT_EQ(job(a).message, "pikepdf is missing");
  EXPECT_EQ(job(b).status, JobStatus::running) << "the other job goes on";
  EXPECT_FALSE(keep_awake_active(*world.keep_awake));
  // Job a is queued and a place is free, but a paused engine starts nothing.
  EXPECT_TRUE(pass().empty());
}

TEST_F(Scheduler, StopAndCancelWhileRunning) {
  const auto a = add_job("a.pdf");
  const auto b = add_job("b.pdf");
  ASSERT_TRUE(engine->start());
  pass();
  const auto partial_a = entry(a)->plan.entries[0].partial_path;
  std::ofstream(partial_a) << "half";
  // stop() marks both workers, and the cancel then changes the mark of b alone. With the same
  // missing exit code, a goes back to the queue without a counted attempt and b is cancelled.
  engine->stop();
  engine->cancel_jobs(std::vector<std::uint64_t>{b});
  finish_worker(a, {}, std::nullopt);
  finish_worker(b, {}, std::nullopt);
  EXPECT_EQ(job(a).status, JobStatus::queued);
  EXPECT_EQ(job(a).attempts, 0u);
  EXPECT_FALSE(std::filesystem::exists(partial_a));
  // A stop that was asked for is not a failure and must not be logged as one.
  for (const auto& line : engine->job_log(a))
    EXPECT_THAT(line, ::testing::Not(HasSubstr("[FAILED]")));
  EXPECT_EQ(job(b).status, JobStatus::cancelled);
  EXPECT_EQ(job(b).message, "Cancelled");
  EXPECT_EQ(world.budget->in_use(), 0u);
}

TEST_F(Scheduler, TheQueueRunsDryOnce) {
  const auto a = add_job("a.pdf");
  ASSERT_TRUE(engine->start());
  pass();
  succeed(a);
  // This pass finds nothing queued and nothing in flight, and so ends the run. The change to idle
  // happens here and not when the worker ends.
  pass();
  EXPECT_EQ(run_state(), RunState::idle);
  auto events = pump();
  EXPECT_THAT(names(events), ElementsAre("engine://compress/jobs", "engine://compress/meta",
                                         "engine://compress/finished", "attention"));
  // The engine is idle now, so a further pass must not announce the end again.
  pass();
  EXPECT_THAT(pump(), ::testing::IsEmpty());
}

TEST_F(Scheduler, SavesTheQueueAtMostEveryTwoSecondsAndRetriesAFailedSave) {
  add_job("a.pdf");
  engine->with_state([](EngineState& s) { s.persist_dirty = true; });
  // The fake clock makes the limit exact: 1999 ms after the scheduler's start is too early, and
  // one more millisecond is enough. The engine was never started, so saving does not depend on a
  // run.
  pass(1999);
  EXPECT_FALSE(std::filesystem::exists(queue_path()));
  pass(1);
  EXPECT_TRUE(std::filesystem::exists(queue_path()));
  EXPECT_FALSE(engine->with_state([](EngineState& s) { return s.persist_dirty; }));

  // A folder where the temporary copy goes makes the write fail: the queue stays unsaved.
  std::filesystem::create_directory(queue_path().string() + ".tmp");
  engine->with_state([](EngineState& s) { s.persist_dirty = true; });
  // The mark is cleared only by a save that worked; as it is still set, a later pass tries again.
  pass(2000);
  EXPECT_TRUE(engine->with_state([](EngineState& s) { return s.persist_dirty; }));
}

// The line protocol: each stdout line's effect on the job, for the compress bands.
TEST_F(Scheduler, WorkerLinesDriveStagesProgressAndLogs) {
  const auto a = add_job("a.pdf");
  ASSERT_TRUE(engine->start());
  pass();
  auto line = [&](const std::string& l) { engine->worker_stdout_line(a, l); };

  // The band for a stage without one of its own starts at 0.85 and is 0.14 wide, so 2 of 4 gives
  // 0.85 + 0.07 = 0.92.
  line(R"({"t":"progress","current":2,"total":4})");
  EXPECT_DOUBLE_EQ(job(a).progress, 0.85 + 0.14 * 0.5) << "before any stage: \"Starting\"";
  // A new engine is needed because progress does not go back: at 0.92 the steps of the "Images"
  // band would not show.
  make_engine();
  const auto b = add_job("b.pdf");
  ASSERT_TRUE(engine->start());
  pass();
  auto line_b = [&](const std::string& l) { engine->worker_stdout_line(b, l); };
  // "Images" covers 0 to 0.85, so 5 of its 10 pages give 0.425. The total comes from the stage
  // line and serves the progress lines that carry none.
  line_b(R"({"t":"stage","desc":"Images","total":10,"unit":"page"})");
  EXPECT_EQ(job(b).progress, 0);
  EXPECT_EQ(job(b).pages, 10u);
  line_b(R"({"t":"progress","current":5})");
  EXPECT_DOUBLE_EQ(job(b).progress, 0.425);
  line_b(R"({"t":"progress","current":50})");
  EXPECT_DOUBLE_EQ(job(b).progress, 0.85) << "never past the band's end";
  line_b(R"({"t":"progress","current":-3})");
  EXPECT_DOUBLE_EQ(job(b).progress, 0.85) << "never backwards";
  line_b(R"({"t":"stage","desc":"images"})");
  EXPECT_DOUBLE_EQ(job(b).progress, 0.85) << "stage names compare exactly";
  // The new stage names no total, and the 10 of "Images" must not carry over. Position 7 therefore
  // moves no progress until a line brings its own total: 3 of 4 gives 0.85 + 0.14 * 0.75 = 0.955.
  line_b(R"({"t":"stage","desc":"Saving"})");
  line_b(R"({"t":"progress","current":7})");
  EXPECT_EQ(job(b).stage_current, 7) << "no total: only the position";
  line_b(R"({"t":"progress","current":3,"total":4})");
  EXPECT_DOUBLE_EQ(job(b).progress, 0.955);

  // A message of several lines becomes one log entry per line, each with the level in front, and
  // its final line break adds no empty entry. It still counts as a single warning.
  line_b(R"({"t":"log","level":"WARNING","msg":"one\r\ntwo\nthree\n"})");
  line_b(R"({"t":"log","level":"error","msg":"quiet"})");
  line_b("plain text   ");
  line_b(R"({"t":"log"} trailing)");
  // Valid JSON of an unknown kind leaves no trace in the log, while broken JSON above is kept as
  // plain text. The blank stderr line is dropped too.
  line_b(R"({"t":"nothing"})");
  line_b(R"([1,2])");
  engine->worker_stderr_line(b, "Traceback  \r");
  engine->worker_stderr_line(b, "   ");
  auto log = engine->job_log(b);
  // Taking the last seven entries proves the silent lines as well: one extra entry would shift the
  // whole list. The list must hold at least seven entries for this iterator to be valid.
  std::vector<std::string> tail(log.end() - 7, log.end());
  EXPECT_THAT(tail,
              ElementsAre("[WARNING] one", "[WARNING] two", "[WARNING] three", "[error] quiet",
                          "plain text", R"({"t":"log"} trailing)", "[stderr] Traceback"));
  EXPECT_EQ(job(b).warnings, 1u);
  // The newest recent error is the stderr line; the lower-case "error" never was one.
  finish_worker(b, {}, 9);
  EXPECT_EQ(job(b).message, "Retrying after: Traceback (exit 9)");
}

// A tool whose worker must return codes for a matter.
class CodesHooks final : public ToolHooks {
 public:
  ToolKey tool_key() const override { return ToolKey::compress; }
  std::string_view worker_noun() const override { return "test"; }
  PlanOutcome plan_job(const Job& job, const ToolSettings& s,
                       const ClaimedPaths& reserved) const override {
    // Planning is left to the real compress hooks, so the partial and final paths are the usual
    // ones and succeed() works with this tool.
    return compress_hooks()->plan_job(job, s, reserved);
  }
  Result<WorkerRequest> build_request(const Job&, const OutputPlan&,
                                      const ToolSettings&) const override {
    return WorkerRequest{Json::object(), std::string("0123456789abcdef")};
  }
  std::pair<double, double> stage_band(std::string_view) const override { return {0, 1}; }
  WorkerOutcome outcome(const WorkerEnd& end, const OutputPlan&) const override {
    // Judges the end by its code alone, so a code of 0 counts as success here and the failure in
    // the test below must come from the engine.
    return outcome_from_exit(end, "signed");
  }
};

TEST_F(Scheduler, AWorkerThatReturnsNoCodesFails) {
  make_engine(std::make_unique<CodesHooks>());
  const auto a = add_job("a.pdf");
  ASSERT_TRUE(engine->start());
  pass();
  // The worker reports success and leaves a good output, yet returns no codes. The job has to fail
  // before the commit, so no final file appears.
  succeed(a);
  EXPECT_EQ(job(a).status, JobStatus::queued);
  EXPECT_EQ(job(a).message, "Retrying after: The worker returned no codes");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "in/a_compressed.pdf"));
}

TEST_F(Scheduler, ReplaceModeCommitsOverTheInputAndSkipsLeaveItAlone) {
  const auto a = add_job("a.pdf");
  ASSERT_TRUE(engine->set_settings({{"outputMode", "replace"}, {"parallelFiles", 2}}));
  const auto b = add_job("b.pdf");
  ASSERT_TRUE(engine->start());
  ASSERT_EQ(pass().size(), 2u);
  succeed(a, "%PDF-new");
  // Code 6 means that nothing was gained. In replace mode the final path is the input itself, so a
  // skip must not touch it or move it to the trash.
  finish_worker(b, {R"({"t":"done","code":6})"});
  EXPECT_EQ(job(a).status, JobStatus::done);
  EXPECT_EQ(job(a).output, job(a).input);
  EXPECT_EQ(testing::read_file(job(a).input.string()), "%PDF-new");
  // The original goes to the trash, here a folder, with its old content, before the new file
  // stands at the input's path.
  EXPECT_EQ(testing::read_file((dir.path() / "trash/a.pdf").string()), "%PDF-1.4\n");
  EXPECT_EQ(job(b).status, JobStatus::skipped);
  EXPECT_EQ(testing::read_file(job(b).input.string()), "%PDF-1.4\n");
}

class RefusingTrash final : public platform::Trash {
 public:
  // Fails for every path, to force the commit in replace mode onto its other way of keeping the
  // original.
  Status move_to_trash(const std::string&) override { return fail("no Trash on this mount"); }
};

TEST_F(Scheduler, ACommitWarningIsKeptInTheJobsMessage) {
  RefusingTrash refusing;
  EngineState state;
  state.settings = compress_settings_default();
  state.settings.output.output_mode = OutputMode::replace;
  // The parts are put together by hand because make_engine wires in the trash of the fake world.
  // The fixture's engine and times are both replaced, so its helpers, such as pass(), work on this
  // engine.
  EngineParts parts;
  parts.queue_path = queue_path();
  parts.sink = std::make_unique<testing::RecordingSink>();
  parts.runtime = WorkerConfig{};
  parts.clock = &world.clock;
  parts.workers = &world.workers;
  parts.trash = &refusing;
  engine = std::make_shared<Engine>(compress_hooks(), std::move(parts), std::move(state));
  times = engine->scheduler_start_times();
  const auto a = add_job("a.pdf");
  ASSERT_TRUE(engine->start());
  pass();
  succeed(a, "%PDF-new");
  EXPECT_EQ(job(a).status, JobStatus::done);
  ASSERT_TRUE(job(a).message);
  // The job still counts as done and the input holds the new content. The message is the one place
  // that tells the user that the original stayed in the folder under another name.
  EXPECT_THAT(*job(a).message, HasSubstr("original kept as a.original.pdf"));
  EXPECT_EQ(testing::read_file(job(a).input.string()), "%PDF-new");
}

TEST(WorkerLine, ParsesEachKindWithItsDefaults) {
  using namespace worker_line;
  EXPECT_TRUE(std::holds_alternative<NotJson>(parse("hello")));
  EXPECT_TRUE(std::holds_alternative<NotJson>(parse(R"({"t":"log"} x)")));
  EXPECT_TRUE(std::holds_alternative<Unknown>(parse("[1]")));
  EXPECT_TRUE(std::holds_alternative<Unknown>(parse(R"({"t":5})")));
  // A field of the wrong type is treated like a missing one: the number 3 as level gives "INFO",
  // and the absent text is empty.
  auto log = std::get<Log>(parse(R"({"t":"log","level":3})"));
  EXPECT_EQ(log.level, "INFO");
  EXPECT_EQ(log.msg, "");
  EXPECT_EQ(std::get<Stage>(parse(R"({"t":"stage"})")).desc, "Working");
  // A code that is missing, is a string or does not fit 32 bits becomes 15. -1 is kept, whereas
  // -2147483649 lies one below the smallest 32-bit value.
  EXPECT_EQ(std::get<Done>(parse(R"({"t":"done"})")).code, 15);
  EXPECT_EQ(std::get<Done>(parse(R"({"t":"done","code":-1})")).code, -1);
  EXPECT_EQ(std::get<Done>(parse(R"({"t":"done","code":"2"})")).code, 15);
  EXPECT_EQ(std::get<Done>(parse(R"({"t":"done","code":-2147483649})")).code, 15);
  // An "extra" of null counts as present, unlike an absent one, so the optional must hold a value.
  EXPECT_TRUE(std::get<Done>(parse(R"({"t":"done","extra":null})")).extra.has_value());
  EXPECT_FALSE(std::get<Mapping>(parse(R"({"t":"mapping"})")).mapping.has_value());
  EXPECT_FALSE(std::get<Artifact>(parse(R"({"t":"artifact","path":1})")).path.has_value());
  // The no-break space is two bytes in UTF-8 and has to be removed whole; the space inside the
  // text stays.
  EXPECT_EQ(trim_end("a b \t\r\u00a0"), "a b");
}

}  // namespace
}  // namespace qlx
