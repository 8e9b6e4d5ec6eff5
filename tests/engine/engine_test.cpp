/*
 * Drives the engine's public operations step by step: a test queues jobs, calls an operation, runs
 * single scheduler and pump passes by hand, and then reads the state, the fake workers and the
 * recorded events. Nothing moves between those calls, so a job starts only when a test calls
 * pass() and events appear only when it calls pump(). A worker's exit is likewise delivered by the
 * test, which is why a cancelled or stopped job can be looked at before it is settled. The last
 * test covers the keep-awake holder on its own, with its real thread.
 */
#include "engine/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "engine/engine_test_support.h"
#include "engine/keep_awake.h"
#include "engine/queue_file.h"

namespace qlx {
namespace {

using ::testing::ElementsAre;
using testing::EngineTest;
using ::testing::IsEmpty;

class EngineOperations : public EngineTest {
 protected:
  // Each test gets a compress engine with two parallel files, one retry and a working runtime. A
  // test that needs other parts calls make_engine again, which replaces this one.
  void SetUp() override { make_engine(); }
};

TEST_F(EngineOperations, StartWithoutRuntimeAnswersItsTextAndChangesNothing) {
  // The runtime is a failed Result here. start() must hand its text back unchanged and mark
  // nothing, so the pump has no event to send.
  make_engine(compress_hooks(), fail("The OCR engine is missing"));
  auto started = engine->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "The OCR engine is missing");
  EXPECT_EQ(run_state(), RunState::idle);
  EXPECT_THAT(pump(), IsEmpty());
}

TEST_F(EngineOperations, StartRunsTheToolsChecksFirst) {
  // Folder mode without a chosen folder is refused by the tool's own check. The runtime is fine,
  // so the error can come only from the settings.
  engine->with_state([](EngineState& s) { s.settings.output.output_mode = OutputMode::folder; });
  auto started = engine->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Choose an output folder first.");
  EXPECT_EQ(run_state(), RunState::idle);
}

TEST_F(EngineOperations, StartOnARunningEngineClearsFatalAndSendsMeta) {
  // Running together with a fatal text is set up by hand, to show that start() clears the text and
  // announces it even though the run state stays the same.
  engine->with_state([](EngineState& s) {
    s.state = RunState::running;
    s.fatal = "broken";
  });
  ASSERT_TRUE(engine->start());
  auto events = pump();
  ASSERT_THAT(names(events), ElementsAre("engine://compress/meta"));
  EXPECT_EQ(events[0].payload["state"], "running");
  EXPECT_TRUE(events[0].payload["fatal"].is_null());
}

TEST_F(EngineOperations, SetSettingsClampsAndRefusesWrongTypes) {
  struct Case {
    Json value;
    std::uint32_t parallel, retries, stall, dpi, quality;
  };
  // Each value is applied to the defaults and not to the settings before it: the last row names no
  // maxRetries or stallTimeoutMin and gets 1 and 15 back, although the row above had set 10 and 0.
  // Out-of-range numbers move to the nearest limit, such as 500 parallel files to 64 and a quality
  // of 100 to 95, while a stall timeout of 0 is a legal value and stays.
  const Case cases[] = {
      {Json::object(), 0, 1, 15, 150, 75},  // defaults (parallel: the processor count)
      {Json(42), 0, 1, 15, 150, 75},        // not an object: defaults
      {{{"parallelFiles", 0}, {"maxRetries", 99}, {"stallTimeoutMin", 0}}, 1, 10, 0, 150, 75},
      {{{"parallelFiles", 500}, {"targetDpi", 10}, {"jpegQuality", 100}}, 64, 1, 15, 36, 95},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(engine->set_settings(c.value)) << c.value;
    auto s = engine->with_state([](EngineState& st) { return st.settings; });
    // A 0 in the table means that the number depends on the machine and is not compared.
    if (c.parallel) {
      EXPECT_EQ(s.engine.parallel_files, c.parallel) << c.value;
    }
    EXPECT_EQ(s.engine.max_retries, c.retries) << c.value;
    EXPECT_EQ(s.engine.stall_timeout_min, c.stall) << c.value;
    EXPECT_EQ(s.compress().target_dpi, c.dpi) << c.value;
    EXPECT_EQ(s.compress().jpeg_quality, c.quality) << c.value;
  }
  // A wrong type is refused as a whole, unlike a number out of range, so the settings must equal
  // this copy afterwards.
  const auto before = engine->with_state([](EngineState& s) { return s.settings; });
  auto refused = engine->set_settings({{"parallelFiles", "many"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Invalid settings: ", 0), 0u) << refused.error();
  EXPECT_EQ(engine->with_state([](EngineState& s) { return s.settings; }), before);
  EXPECT_THAT(pump(), IsEmpty()) << "a settings change sends no meta event";
}

TEST_F(EngineOperations, PauseLeavesAWorkerThatCannotBeSuspendedRunning) {
  const auto a = add_job("a.pdf");
  const auto b = add_job("b.pdf");
  ASSERT_TRUE(engine->start());
  ASSERT_EQ(pass().size(), 2u);
  // The fake refuses to suspend this pid. Job b then keeps its running status while the engine is
  // paused, so a job's status tells what its worker really does.
  world.workers.unsuspendable.insert(entry(b)->pid);
  engine->pause();
  EXPECT_EQ(run_state(), RunState::paused);
  EXPECT_EQ(job(a).status, JobStatus::paused);
  EXPECT_EQ(job(b).status, JobStatus::running);
  EXPECT_TRUE(engine->is_busy()) << "suspended workers are still in flight";
  // Work in flight does not keep the machine awake once the engine is paused, even though
  // is_busy() still holds.
  EXPECT_FALSE(keep_awake_active(*world.keep_awake));

  ASSERT_TRUE(engine->start());
  // Only the worker that was suspended is resumed; b was never stopped and must not get a resume.
  EXPECT_THAT(world.workers.resumed, ElementsAre(entry(a)->pid));
  EXPECT_EQ(job(a).status, JobStatus::running);
}

TEST_F(EngineOperations, PauseAndStopOnAnIdleEngine) {
  engine->pause();
  EXPECT_THAT(pump(), IsEmpty());
  // Unlike pause(), stop() on an idle engine still sends its meta event and marks the queue for
  // saving.
  engine->stop();
  auto events = pump();
  ASSERT_THAT(names(events), ElementsAre("engine://compress/meta"));
  EXPECT_EQ(events[0].payload["state"], "idle");
  EXPECT_TRUE(engine->with_state([](EngineState& s) { return s.persist_dirty; }));
}

TEST_F(EngineOperations, ShutdownRequeuesRunningJobsAndRefusesALaterStart) {
  const auto a = add_job("a.pdf");
  ASSERT_TRUE(engine->start());
  ASSERT_EQ(pass().size(), 1u);
  // The path and the pid are copied now because the shutdown removes the in-flight entry, after
  // which entry(a) gives null.
  const auto partial = entry(a)->plan.entries[0].partial_path;
  std::ofstream(partial) << "half";  // what the worker has written so far
  const auto pid = entry(a)->pid;

  engine->shutdown();
  EXPECT_THAT(world.workers.killed, ElementsAre(pid));
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_EQ(world.budget->in_use(), 0u);
  const std::string first = testing::read_file(queue_path().string());
  auto persisted = read_persisted(first);
  ASSERT_TRUE(persisted) << persisted.error();
  ASSERT_EQ(persisted->jobs.size(), 1u);
  EXPECT_EQ(persisted->jobs[0].status, JobStatus::queued);
  // The start had counted attempt 1. An interrupted run is not the job's fault, so the count goes
  // back to 0 and the job keeps all its retries.
  EXPECT_EQ(persisted->jobs[0].attempts, 0u);
  // The file keeps "running" as the engine's state although the job in it is queued and nothing is
  // in flight.
  EXPECT_EQ(persisted->state, RunState::running);
  EXPECT_TRUE(persisted->in_flight.empty());

  // A second shutdown must leave the file byte for byte as the first wrote it.
  engine->shutdown();
  EXPECT_EQ(testing::read_file(queue_path().string()), first);
  auto started = engine->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Restart the app to continue");
  EXPECT_TRUE(pass().empty());

  // The worker's own end, after the shutdown took its entry, settles nothing.
  engine->worker_ended(a, pid, 0);
  EXPECT_EQ(job(a).status, JobStatus::queued);
}

TEST_F(EngineOperations, SetRuntimeLeavesAFatalPauseUntilTheNextStart) {
  make_engine(compress_hooks(), WorkerConfig{});
  add_job("a.pdf");
  ASSERT_TRUE(engine->start());
  // The engine has started with a good runtime; the loss is noticed by the next pass, which pauses
  // instead of starting the job.
  engine->set_runtime(fail("No runtime"));
  pass();
  EXPECT_EQ(run_state(), RunState::paused);
  EXPECT_FALSE(engine->is_busy());
  // A working runtime alone neither resumes the engine nor clears the text. That takes a start(),
  // so the user still sees why the engine paused.
  engine->set_runtime(WorkerConfig{});
  EXPECT_EQ(run_state(), RunState::paused);
  EXPECT_EQ(engine->with_state([](EngineState& s) { return s.fatal; }), "No runtime");
  ASSERT_TRUE(engine->start());
  EXPECT_EQ(engine->with_state([](EngineState& s) { return s.fatal; }), std::nullopt);
}

TEST_F(EngineOperations, PumpSendsEachMarkOnceAndRemovalWins) {
  EXPECT_THAT(pump(), IsEmpty());
  const auto a = add_job("a.pdf");
  const auto b = add_job("b.pdf");
  engine->with_state([&](EngineState& s) {
    s.dirty.insert(a);
    s.dirty.insert(b);
  });
  // Job a is now both marked as changed and removed. It may appear only under "removed", since an
  // upsert would bring a job back that no longer exists.
  engine->remove_jobs(std::vector<std::uint64_t>{a});
  auto events = pump();
  ASSERT_THAT(names(events), ElementsAre("engine://compress/jobs"));
  EXPECT_EQ(events[0].payload["removed"], Json::array({a}));
  ASSERT_EQ(events[0].payload["upserts"].size(), 1u);
  EXPECT_EQ(events[0].payload["upserts"][0]["id"], b);
  EXPECT_THAT(pump(), IsEmpty());

  engine->remove_jobs(std::vector<std::uint64_t>{b});
  events = pump();
  ASSERT_EQ(events.size(), 1u);
  // With nothing to upsert, the field is still an empty array and not null or absent, so a
  // receiver can loop over it without a check.
  EXPECT_EQ(events[0].payload["upserts"], Json::array());
}

TEST_F(EngineOperations, PumpSendsUpsertsInQueueOrder) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(add_job("f" + std::to_string(i) + ".pdf"));
  // Runs one pump pass and gives the ids of its upserts in the order sent; at(0) throws if the
  // pass sent no event.
  const auto upserted = [&] {
    const auto events = pump();
    std::vector<std::uint64_t> order;
    for (const Json& job : events.at(0).payload["upserts"]) order.push_back(job["id"]);
    return order;
  };
  // Marked in an order of their own, with an id that is gone meanwhile.
  engine->with_state([&](EngineState& s) {
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) s.dirty.insert(*it);
    s.dirty.insert(999);
  });
  EXPECT_EQ(upserted(), ids);

  // Moving two jobs marks the whole queue as changed, because a receiver can rebuild the new order
  // only from all of its jobs. Hence the upserts are compared with every id, not with the two
  // moved ones.
  engine->prioritize_jobs(std::vector<std::uint64_t>{ids[30], ids[5]});
  std::vector<std::uint64_t> queue;
  engine->with_state([&](EngineState& s) {
    for (const Job& j : s.jobs) queue.push_back(j.id);
  });
  ASSERT_EQ(queue.front(), ids[30]);
  EXPECT_EQ(upserted(), queue);
}

TEST_F(EngineOperations, FinishedEventCountsTheWholeQueueAndAsksForAttention) {
  const auto a = add_job("a.pdf");
  const auto b = add_job("b.pdf");
  // Both jobs have already ended, so the first pass finds nothing to start and finishes the queue
  // at once. The failed job counts although it did not run in this round; the cancelled one is in
  // none of the three counts.
  engine->with_state([&](EngineState& s) {
    s.jobs.find(a)->status = JobStatus::failed;
    s.jobs.find(b)->status = JobStatus::cancelled;
  });
  ASSERT_TRUE(engine->start());
  pass();
  auto events = pump();
  ASSERT_THAT(names(events),
              ElementsAre("engine://compress/meta", "engine://compress/finished", "attention"));
  EXPECT_EQ(events[1].payload, (Json{{"done", 0}, {"failed", 1}, {"skipped", 0}}));
}

TEST_F(EngineOperations, APathThatIsNotUtf8MakesPayloadsNull) {
  const auto a = add_job("a.pdf");
  engine->with_state([&](EngineState& s) {
    // The byte 0xff is not valid UTF-8 anywhere, so the path cannot be put into JSON. The event is
    // still sent, with a null payload, and the snapshot is null as well.
    s.jobs.find(a)->input = std::string("/in/\xff.pdf");
    s.dirty.insert(a);
  });
  auto events = pump();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_TRUE(engine->get_snapshot().is_null());
}

// Passes mixed lists of jobs to each operation. Jobs whose status does not fit are passed over
// without an error, and the rest of the list is still handled.
TEST_F(EngineOperations, CancelRetryRemoveAndClearJudgeEachJobByItsStatus) {
  const auto queued = add_job("q.pdf");
  const auto running = add_job("r.pdf");
  const auto done = add_job("d.pdf");
  const auto failed = add_job("f.pdf");
  engine->with_state([&](EngineState& s) {
    s.jobs.find(done)->status = JobStatus::done;
    auto& f = *s.jobs.find(failed);
    f.status = JobStatus::failed;
    f.attempts = 3;
    f.message = "bad";
    f.error_kind = ErrorKind::crashed;
    f.outputs = {"/x"};
    s.log(failed, "── attempt 3: f.pdf");
    // `running` goes first so that the scheduler starts it.
    s.jobs.move_before(running, queued);
  });
  // With one parallel file the pass starts just the front job, so `queued` is still waiting when
  // the cancel comes.
  engine->with_state([](EngineState& s) { s.settings.engine.parallel_files = 1; });
  ASSERT_TRUE(engine->start());
  ASSERT_EQ(pass().size(), 1u);
  ASSERT_EQ(job(running).status, JobStatus::running);

  // `queued` is named twice; the second time it is already cancelled and stays so. The running job
  // only gets a stop reason, since its worker may still be writing.
  engine->cancel_jobs(std::vector<std::uint64_t>{queued, running, done, queued});
  EXPECT_EQ(job(queued).status, JobStatus::cancelled);
  EXPECT_EQ(job(queued).message, "Cancelled");
  EXPECT_EQ(job(running).status, JobStatus::running) << "settled when its worker has exited";
  EXPECT_EQ(entry(running)->stop, StopReason::cancelled);
  EXPECT_EQ(job(done).status, JobStatus::done);

  // A retry makes the failed job look new, with no attempts, message, error kind or outputs, but
  // keeps its log. The running job is passed over.
  engine->retry_jobs(std::vector<std::uint64_t>{failed, running});
  const Job retried = job(failed);
  EXPECT_EQ(retried.status, JobStatus::queued);
  EXPECT_EQ(retried.attempts, 0u);
  EXPECT_EQ(retried.message, std::nullopt);
  EXPECT_EQ(retried.error_kind, std::nullopt);
  EXPECT_THAT(retried.outputs, IsEmpty());
  EXPECT_THAT(engine->job_log(failed), ElementsAre("── attempt 3: f.pdf"));
  EXPECT_EQ(job(running).status, JobStatus::running);

  // Asking for running jobs to be cleared does not remove them: their workers are still in flight.
  const std::vector<JobStatus> clear{JobStatus::done, JobStatus::running};
  engine->clear_jobs(clear);
  EXPECT_FALSE(engine->with_state([&](EngineState& s) { return s.jobs.contains(done); }));
  EXPECT_TRUE(engine->with_state([&](EngineState& s) { return s.jobs.contains(running); }));
}

TEST_F(EngineOperations, CancellingAStoppedWorkerTurnsTheStopIntoACancel) {
  const auto a = add_job("a.pdf");
  ASSERT_TRUE(engine->start());
  pass();
  // stop() alone would put the job back in the queue when its worker ends. The cancel that follows
  // must win over that, because it is the later and final wish.
  engine->stop();
  engine->cancel_jobs(std::vector<std::uint64_t>{a});
  finish_worker(a, {}, std::nullopt);
  EXPECT_EQ(job(a).status, JobStatus::cancelled);
  EXPECT_EQ(job(a).message, "Cancelled");
}

TEST_F(EngineOperations, PrioritizeMovesQueuedJobsToTheFrontInTheGivenOrder) {
  struct Case {
    std::vector<int> ids;  // positions in the queue of five, 0-based
    std::vector<int> expected;
  };
  // A job is taken out first and then put at the next front position, which grows by one with each
  // job moved. For {1, 4, 1} the queue goes 1 0 2 3 4, then 1 4 0 2 3; the last step takes 1 out,
  // leaving 4 0 2 3, and puts it at position 2: 4 0 1 2 3.
  const Case cases[] = {
      {{4, 2}, {4, 2, 0, 1, 3}},    {{0, 1}, {0, 1, 2, 3, 4}},
      {{3, 3}, {0, 3, 1, 2, 4}},     // moved again, to the current front position
      {{1, 4, 1}, {4, 0, 1, 2, 3}},  // ditto, after another
      {{9, 2}, {2, 0, 1, 3, 4}},     // an unknown id takes no position
  };
  for (const auto& c : cases) {
    make_engine();
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(add_job("j" + std::to_string(i) + ".pdf"));
    std::vector<std::uint64_t> wanted;
    for (int i : c.ids) wanted.push_back(i < 5 ? ids[i] : 999);
    engine->prioritize_jobs(wanted);
    std::vector<int> order;
    engine->with_state([&](EngineState& s) {
      // Ids are handed out one after another, so the distance from the first id is the job's
      // original position.
      for (const Job& j : s.jobs) order.push_back(static_cast<int>(j.id - ids[0]));
    });
    EXPECT_EQ(order, c.expected);
    EXPECT_EQ(pump()[0].payload["upserts"].size(), 5u) << "every job is sent again";
  }
}

TEST_F(EngineOperations, PrioritizeSkipsJobsThatAreNotQueued) {
  const auto a = add_job("a.pdf");
  const auto b = add_job("b.pdf");
  const auto c = add_job("c.pdf");
  engine->with_state([&](EngineState& s) { s.jobs.find(b)->status = JobStatus::done; });
  // The finished job b comes first in the list but takes no front position, so c and a fill
  // positions 0 and 1 and b falls behind them.
  engine->prioritize_jobs(std::vector<std::uint64_t>{b, c, a});
  std::vector<std::uint64_t> order;
  engine->with_state([&](EngineState& s) {
    for (const Job& j : s.jobs) order.push_back(j.id);
  });
  EXPECT_THAT(order, ElementsAre(c, a, b));
}

TEST_F(EngineOperations, JobLogKeepsTheNewest400Lines) {
  const auto a = add_job("a.pdf");
  engine->with_state([&](EngineState& s) {
    for (int i = 0; i < 450; ++i) s.log(a, std::to_string(i));
  });
  auto log = engine->job_log(a);
  ASSERT_EQ(log.size(), 400u);
  EXPECT_EQ(log.front(), "50");
  EXPECT_EQ(log.back(), "449");
  EXPECT_THAT(engine->job_log(12345), IsEmpty());
}

TEST(KeepAwake, OneThreadWhileAnyEngineIsBusy) {
  auto power = std::make_shared<testing::FakePower>();
  KeepAwake k(power);
  int a = 0, b = 0;
  // The hold is taken and released on another thread, so the count is polled for up to 500 times 2
  // ms, about a second, before the test compares it.
  auto wait_for_held = [&](int n) {
    for (int i = 0; i < 500 && power->held != n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return power->held.load();
  };
  set_engine_busy(k, &a, true);
  // An engine is known by its address and counted once, so the single false further down is enough
  // to take it out again.
  set_engine_busy(k, &a, true);
  set_engine_busy(k, &b, true);
  EXPECT_EQ(wait_for_held(1), 1) << "one hold for every busy engine";
  set_engine_busy(k, &a, false);
  EXPECT_TRUE(keep_awake_active(k));
  set_engine_busy(k, &a, false);  // not in the set: nothing changes
  EXPECT_TRUE(keep_awake_active(k));
  set_engine_busy(k, &b, false);
  EXPECT_FALSE(keep_awake_active(k));
  EXPECT_EQ(wait_for_held(0), 0) << "the hold is let go when the last engine is idle";
}

}  // namespace
}  // namespace qlx
