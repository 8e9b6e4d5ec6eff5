/*
 * Throws an exception inside each of two engine tasks, the scheduler's pass and the event pump's
 * pass, and checks that the engine turns it into a fatal text instead of falling silent. The
 * runtime and its tasks are real, while clock, workers and trash are fakes. One case uses hooks
 * whose planning throws, the other a sink whose first delivery throws, and both then wait for a
 * meta event that carries the text.
 */
#include "engine/engine_runtime.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/engine_fakes.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "tools/compress/compress_hooks.h"

namespace qlx {
namespace {

using testing::eventually;

// Compress's hooks, except that planning a job throws.
class ThrowingPlanHooks final : public ToolHooks {
 public:
  ToolKey tool_key() const override { return ToolKey::compress; }
  std::string_view worker_noun() const override { return "compress"; }
  PlanOutcome plan_job(const Job&, const ToolSettings&, const ClaimedPaths&) const override {
    // Thrown before a request exists, so the two "not used" results below only complete the
    // interface.
    throw std::runtime_error("planning exploded");
  }
  Result<WorkerRequest> build_request(const Job&, const OutputPlan&,
                                      const ToolSettings&) const override {
    return fail("not used");
  }
  std::pair<double, double> stage_band(std::string_view) const override { return {0, 1}; }
  WorkerOutcome outcome(const WorkerEnd&, const OutputPlan&) const override {
    return outcome::Failure{"not used", false, ErrorKind::other};
  }
};

// Records events like the front end would, but its first delivery throws.
class ThrowingOnceSink final : public EventSink {
 public:
  // Keeps a reference, so the recording sink has to outlive this one. The test declares it before
  // the engine that will own this sink.
  explicit ThrowingOnceSink(testing::RecordingSink& record) : record_(record) {}
  void emit(std::string_view name, const Json& payload) override {
    // exchange sets the flag and returns its old value, so the first call throws with the flag
    // already set and later calls pass through. The first event is lost and does not reach the
    // record.
    if (!std::exchange(thrown_, true)) throw std::runtime_error("delivery exploded");
    record_.emit(name, payload);
  }
  void request_attention() override { record_.request_attention(); }

 private:
  testing::RecordingSink& record_;
  bool thrown_ = false;
};

// An exception at the top of an engine task must not stop the tool's queue unseen: the engine
// pauses with a fatal text the page is sent, and its tasks go on serving it.
TEST(EngineTasks, AnExceptionBecomesTheEnginesFatalStateAndReachesThePage) {
  struct Case {
    const char* name;
    bool throwing_plan;  // else the first event delivery throws
    const char* what;
  };
  const Case cases[] = {
      {"the scheduler's pass", true, "planning exploded"},
      {"the event pump's pass", false, "delivery exploded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // Declared before the runtime and the engine, which hold plain pointers into it, so it is
    // destroyed after them.
    testing::FakeEngineWorld world;
    testing::RecordingSink record;
    EngineRuntime runtime(2, 1);

    EngineState state;
    state.settings = compress_settings_default();
    Job job;
    job.id = 1;
    job.input = dir.write("a.pdf", "%PDF-1.4\n");
    state.jobs.insert_or_assign(job);
    // One above the id already in use, so a job added later could not take id 1 again.
    state.next_id = 2;
    EngineParts parts;
    parts.queue_path = dir.path() / "compress-queue.json";
    parts.shared = Shared{world.budget, world.keep_awake, nullptr};
    if (c.throwing_plan) {
      parts.sink = std::make_unique<testing::RecordingSink>();
    } else {
      parts.sink = std::make_unique<ThrowingOnceSink>(record);
    }
    // Taken before parts is moved into the engine. With the throwing sink the events are read from
    // record, to which it forwards.
    testing::RecordingSink* plain_sink =
        c.throwing_plan ? static_cast<testing::RecordingSink*>(parts.sink.get()) : &record;
    parts.wake = runtime.make_wake_signal();
    parts.runtime = WorkerConfig{};
    parts.clock = &world.clock;
    parts.workers = &world.workers;
    parts.trash = &world.trash;
    std::unique_ptr<const ToolHooks> hooks;
    if (c.throwing_plan) {
      hooks = std::make_unique<ThrowingPlanHooks>();
    } else {
      hooks = compress_hooks();
    }
    auto engine = std::make_shared<Engine>(std::move(hooks), std::move(parts), std::move(state));

    ::testing::internal::CaptureStderr();
    runtime.start_engine(engine);
    if (c.throwing_plan) {
      ASSERT_TRUE(engine->start());
    } else {
      engine->stop();  // marks a meta event, whose delivery throws
    }

    const std::string fatal = "The queue stopped after an unexpected error: " + std::string(c.what);
    std::vector<testing::RecordedEvent> events;
    const bool sent = eventually(
        [&] {
          // Events are gathered over all polls, so one that arrived in an earlier round is still
          // looked at.
          for (auto& e : plain_sink->take()) events.push_back(std::move(e));
          for (const auto& e : events) {
            if (e.name == "engine://compress/meta" && e.payload["fatal"] == fatal) return true;
          }
          return false;
        },
        std::chrono::seconds(30));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(sent) << "a meta event carries the fatal text";
    EXPECT_NE(err.find(c.what), std::string::npos) << err;

    const Json snapshot = engine->get_snapshot();
    EXPECT_EQ(snapshot["fatal"], fatal);
    // Only "running" is ruled out, since the two cases reach this point differently, one after a
    // start and the other after a stop.
    EXPECT_NE(snapshot["state"], "running");
    EXPECT_EQ(snapshot["jobs"][0]["status"], "queued");

    // The scheduler still serves the engine: a start clears the fault and sends a meta event.
    if (!c.throwing_plan) {
      ASSERT_TRUE(engine->start());
      EXPECT_TRUE(eventually([&] {
        for (const auto& e : plain_sink->take()) {
          if (e.name == "engine://compress/meta" && e.payload["fatal"].is_null()) return true;
        }
        return false;
      }));
    }
    // Stops the tasks while the engine, the sinks and the fakes they use still exist.
    runtime.stop();
  }
}

}  // namespace
}  // namespace qlx
