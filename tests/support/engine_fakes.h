// Fakes an engine is built with in tests: a clock that moves only when told, worker control that
// starts no process and records every call, and a sink that keeps every event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_env.h"
#include "engine/event_sink.h"
#include "engine/keep_awake.h"
#include "platform/trash.h"
#include "shared/wake_signal.h"

namespace qlx::testing {

// `advance` moves wall time and steady time by the same amount, so timestamps and measured
// durations agree: 1500 ms adds 1500 to both.
class FakeEngineClock final : public EngineClock {
 public:
  std::uint64_t unix_time_ms() override { return unix_ms_; }
  std::chrono::steady_clock::time_point steady_now() override { return steady_; }

  void advance(std::chrono::milliseconds d) {
    steady_ += d;
    unix_ms_ += static_cast<std::uint64_t>(d.count());
  }

  std::uint64_t unix_ms_ = 1'700'000'000'000;
  // Starts well past the clock's epoch, so taking a timeout off it still gives a time after the
  // epoch.
  std::chrono::steady_clock::time_point steady_{std::chrono::hours(1000)};
};

// Process ids are made up, counting from 1000. Killing only records the id and reports no exit, so
// a test has to play the worker's end itself. Each list keeps its own order, but the order between
// lists is not recorded.
class FakeWorkers final : public WorkerControl {
 public:
  Result<WorkerProcess> start_worker(const WorkerConfig&, std::string_view noun) override {
    // A failed start uses up no id and adds nothing to `started`.
    if (start_error)
      return fail("Could not start the " + std::string(noun) + " worker: " + *start_error);
    const std::uint32_t pid = next_pid++;
    started.push_back(pid);
    return WorkerProcess{pid, std::nullopt};
  }
  bool suspend_worker(std::uint32_t pid) override {
    // A refused suspend leaves no trace in `suspended`.
    if (unsuspendable.contains(pid)) return false;
    suspended.insert(pid);
    return true;
  }
  void resume_worker(std::uint32_t pid) override {
    // `suspended` is the present state and `resumed` the history: after suspending and resuming
    // 1000, the first is empty and the second holds 1000.
    suspended.erase(pid);
    resumed.push_back(pid);
  }
  void kill_worker(std::uint32_t pid) override { killed.push_back(pid); }
  void unregister_worker(std::uint32_t pid) override { unregistered.push_back(pid); }

  std::optional<std::string> start_error;  // set: every start fails with this system text
  std::uint32_t next_pid = 1000;
  std::set<std::uint32_t> unsuspendable;
  std::vector<std::uint32_t> started, resumed, killed, unregistered;
  std::set<std::uint32_t> suspended;
};

struct RecordedEvent {
  std::string name;
  Json payload;
};

// The methods lock `mutex`, so events may come from several threads; code that reads `events`
// directly while an engine runs must lock it too.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({std::string(name), payload});
  }
  void request_attention() override {
    std::lock_guard lock(mutex);
    // Stored in the same list as the events, so a test can see where the request fell among them.
    events.push_back({"attention", nullptr});
  }
  std::vector<RecordedEvent> take() {
    std::lock_guard lock(mutex);
    // Leaves an empty list behind, so the next call returns only what came since this one.
    return std::exchange(events, {});
  }

  std::mutex mutex;
  std::vector<RecordedEvent> events;
};

class CountingWake final : public WakeSignal {
 public:
  void notify() override { ++count; }
  int count = 0;
};

// A Trash that keeps what it is given in a folder of the test's.
class FolderTrash final : public platform::Trash {
 public:
  explicit FolderTrash(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Status move_to_trash(const std::string& path) override {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // The rename sets `ec` anew, so a folder that couldn't be created shows up here as a failure.
    // A rename can't cross file systems, so the path and the folder must be on the same one.
    std::filesystem::rename(path, folder_ / std::filesystem::path(path).filename(), ec);
    if (ec) return fail(ec.message());
    return {};
  }

 private:
  std::filesystem::path folder_;
};

// Counts the holds taken and let go.
class FakePower final : public platform::PowerInhibitor {
 public:
  class Hold final : public platform::PowerHold {
   public:
    // `held` follows the lifetime of the holds: it is the number alive now, not the number ever
    // taken. A hold refers back to its FakePower, which must outlive it.
    explicit Hold(FakePower& p) : power_(p) { ++power_.held; }
    ~Hold() override { --power_.held; }

   private:
    FakePower& power_;
  };
  std::unique_ptr<platform::PowerHold> keep_awake() override {
    return std::make_unique<Hold>(*this);
  }
  std::atomic<int> held{0};
};

// An engine built from fakes: nothing waits and no process starts.
struct FakeEngineWorld {
  FakeEngineClock clock;
  FakeWorkers workers;
  std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
  RecordingSink* sink = nullptr;  // owned by the engine
  std::shared_ptr<WorkerBudget> budget = std::make_shared<WorkerBudget>(8);
  // Built from `power`, which must therefore stay declared above it.
  std::shared_ptr<KeepAwake> keep_awake = std::make_shared<KeepAwake>(power);
  std::shared_ptr<CountingWake> wake = std::make_shared<CountingWake>();
  FolderTrash trash{std::filesystem::temp_directory_path() / "qlx-test-trash"};
  // Set this before `make`, which copies the pointer; a later change doesn't reach an engine
  // already built.
  MatterStore* matters = nullptr;
  std::shared_ptr<UsageState> usage;  // none: the engines queue no usage events

  // The engine gets plain pointers to `clock`, `workers` and `trash`, so this world must outlive
  // it. Passing a failed `runtime` builds an engine without a usable worker configuration.
  std::shared_ptr<Engine> make(std::unique_ptr<const ToolHooks> hooks, EngineState state,
                               const std::filesystem::path& queue_path,
                               Result<WorkerConfig> runtime = WorkerConfig{}) {
    auto owned_sink = std::make_unique<RecordingSink>();
    // Taken before ownership moves into the engine. It is valid only while that engine lives, and
    // another `make` points it at the new engine's sink.
    sink = owned_sink.get();
    EngineParts parts;
    parts.queue_path = queue_path;
    parts.shared = Shared{budget, keep_awake, usage};
    parts.sink = std::move(owned_sink);
    parts.wake = wake;
    parts.runtime = std::move(runtime);
    parts.clock = &clock;
    parts.workers = &workers;
    parts.trash = &trash;
    parts.matters = matters;
    return std::make_shared<Engine>(std::move(hooks), std::move(parts), std::move(state));
  }
};

}  // namespace qlx::testing
