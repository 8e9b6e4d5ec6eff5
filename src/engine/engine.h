// One tool's engine: its queue, settings, logs and running workers behind one lock, the
// operations of `ToolEngine`, and the synchronous steps its tasks run (the scheduler's pass, the
// event pump's pass, each worker line and each worker's end). Every change of state is one of
// these steps, given the time by the engine's clock; the tasks that wait for timers, pipes and
// processes only call them (engine_runtime.h), so a test drives a whole queue without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_env.h"
#include "engine/engine_state.h"
#include "engine/event_sink.h"
#include "engine/queue_file.h"
#include "engine/tool_engine.h"
#include "engine/tool_hooks.h"
#include "platform/trash.h"
#include "round_trip/matter.h"
#include "shared/shared.h"
#include "shared/wake_signal.h"

namespace qlx {

// What an engine is built from; the engine owns the sink.
struct EngineParts {
  std::filesystem::path queue_path;
  Shared shared;
  std::unique_ptr<EventSink> sink;
  std::shared_ptr<WakeSignal> wake;  // wakes the scheduler; registered with the worker budget
  Result<WorkerConfig> runtime = fail("The OCR engine isn't installed");
  EngineClock* clock = &system_engine_clock();
  WorkerControl* workers = &system_worker_control();
  platform::Trash* trash = &platform::system_trash();
  // Where the codes of a worker that used a matter are stored; none: such a job fails.
  MatterStore* matters = nullptr;
};

// A worker the scheduler has started; its task writes `request` and reads its pipes.
struct StartedWorker {
  std::uint64_t job_id = 0;
  WorkerProcess process;
  std::string request;  // compact JSON, no line break
};

// The scheduler task's own clock readings.
struct SchedulerTimes {
  std::chrono::steady_clock::time_point last_accounting;
  std::chrono::steady_clock::time_point last_save;
};

class Engine final : public ToolEngine {
 public:
  Engine(std::unique_ptr<const ToolHooks> hooks, EngineParts parts, EngineState initial);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- ToolEngine ---
  std::string_view name() const override;
  Status start() override;
  void pause() override;
  void stop() override;
  void cancel_jobs(std::span<const std::uint64_t> ids) override;
  void retry_jobs(std::span<const std::uint64_t> ids) override;
  void retry_failed() override;
  void remove_jobs(std::span<const std::uint64_t> ids) override;
  void prioritize_jobs(std::span<const std::uint64_t> ids) override;
  void clear_jobs(std::span<const JobStatus> statuses) override;
  Json get_snapshot() override;
  std::vector<std::string> job_log(std::uint64_t id) override;
  AddPathsResult add_paths(std::span<const std::filesystem::path> paths) override;
  Status merge_reorder(std::uint64_t group, std::span<const std::filesystem::path> order) override;
  Status merge_move(std::uint64_t from, std::optional<std::uint64_t> to,
                    std::span<const std::filesystem::path> paths) override;
  Status merge_set_output(std::uint64_t group,
                          const std::optional<std::filesystem::path>& output) override;
  Status set_settings(const Json& value) override;
  bool is_busy() override;
  void shutdown() override;
  void set_runtime(Result<WorkerConfig> runtime) override;

  // --- Steps of the engine's tasks ---
  // One pass of the event pump: takes the marks and emits at most one event of each kind.
  void pump_pass();
  // One pass of the scheduler: accounting and the stall rule, the save check, dispatch, the idle
  // check. Answers the workers it started, whose tasks the caller runs.
  std::vector<StartedWorker> scheduler_pass(SchedulerTimes& times);
  SchedulerTimes scheduler_start_times();
  // A line of the worker's standard output or error, as read (without its "\n").
  void worker_stdout_line(std::uint64_t job_id, std::string_view line);
  void worker_stderr_line(std::uint64_t job_id, std::string_view line);
  // The worker has exited and both streams have ended; settles its job. `pid` is none when the
  // worker's id was never known; `exit_code` none when a signal ended it or waiting failed.
  void worker_ended(std::uint64_t job_id, std::optional<std::uint32_t> pid,
                    std::optional<int> exit_code);
  // The worker process has exited (its streams may still be open): what it started is ended
  // with its group, so no leftover process can hold its pipes open.
  void worker_exited(std::uint32_t pid) { workers_.kill_worker(pid); }
  // An exception reached the top of one of the engine's tasks: it is written on standard error
  // and the engine pauses with a `fatal` text the page shows, instead of a scheduler that stopped
  // unseen. With `job_id` (a worker's task) that job's worker is ended and the job queued again.
  void task_failed(std::string_view task, std::string_view what,
                   std::optional<std::uint64_t> job_id = std::nullopt) noexcept;

  const ToolHooks& hooks() const { return *hooks_; }
  const std::shared_ptr<WakeSignal>& wake_signal() const { return wake_; }

  // Runs `f` on the state under the engine's lock (tests and start-up).
  template <class F>
  auto with_state(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(state_);
  }

 private:
  void wake() const;
  Result<WorkerConfig> runtime_copy() const;
  // Builds the queue file's text under the lock; `save_text` writes it after the lock is
  // released and marks the queue unsaved again when the write fails.
  std::optional<QueueFile::Text> build_queue_text();
  void save_text(const std::optional<QueueFile::Text>& text);

  void finish_job(std::uint64_t id, JobStatus status, std::optional<ErrorKind> kind,
                  std::string message);
  void requeue_job(Job& job);
  void retry_reset(Job& job);
  void account_active_time(std::chrono::steady_clock::time_point now,
                           std::chrono::steady_clock::time_point last);
  void dispatch(const WorkerConfig& config, std::vector<StartedWorker>& started);
  // Starts one queued job, or settles it when it cannot start; false when nothing more can start.
  bool start_next_job(const WorkerConfig& config, JobQueue::iterator& next,
                      std::vector<StartedWorker>& started);
  void idle_check();
  void settle_outcome(Job& job, InFlightEntry& entry, WorkerOutcome outcome);
  void fail_job(Job& job, const outcome::Failure& failure);

  const std::unique_ptr<const ToolHooks> hooks_;
  const std::string tool_name_;
  Shared shared_;
  std::unique_ptr<EventSink> sink_;
  std::shared_ptr<WakeSignal> wake_;
  EngineClock& clock_;
  WorkerControl& workers_;
  platform::Trash& trash_;
  MatterStore* matters_;
  QueueFile queue_file_;

  mutable std::shared_mutex runtime_mutex_;
  Result<WorkerConfig> runtime_;

  std::mutex mutex_;  // the engine lock, always the outermost
  EngineState state_;
};

}  // namespace qlx
