// A `ToolEngine` that does nothing but record the calls the services outside the engines make:
// the runtime it was handed and whether it was shut down.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/tool_engine.h"

namespace qlx::testing {

// Keeps its two records, the runtimes and the shut-down flag, behind one mutex, so a test can read
// them while another thread calls in. The rest answers as an idle engine with an empty queue
// would: calls succeed, results are empty and it is not busy.
class RecordingEngine final : public ToolEngine {
 public:
  explicit RecordingEngine(std::string name) : name_(std::move(name)) {}

  std::string_view name() const override { return name_; }
  // Refused once `shutdown` has run, and for good, since nothing clears the flag. An accepted
  // start leaves no record.
  Status start() override {
    std::lock_guard lock(mutex_);
    if (shut_down_) return fail("Restart the app to continue");
    return {};
  }
  void pause() override {}
  void stop() override {}
  void cancel_jobs(std::span<const std::uint64_t>) override {}
  void retry_jobs(std::span<const std::uint64_t>) override {}
  void retry_failed() override {}
  void remove_jobs(std::span<const std::uint64_t>) override {}
  void prioritize_jobs(std::span<const std::uint64_t>) override {}
  void clear_jobs(std::span<const JobStatus>) override {}
  Json get_snapshot() override { return Json::object(); }
  std::vector<std::string> job_log(std::uint64_t) override { return {}; }
  AddPathsResult add_paths(std::span<const std::filesystem::path>) override { return {}; }
  Status merge_reorder(std::uint64_t, std::span<const std::filesystem::path>) override {
    return {};
  }
  Status merge_move(std::uint64_t, std::optional<std::uint64_t>,
                    std::span<const std::filesystem::path>) override {
    return {};
  }
  Status merge_set_output(std::uint64_t, const std::optional<std::filesystem::path>&) override {
    return {};
  }
  Status set_settings(const Json&) override { return {}; }
  bool is_busy() override { return false; }
  void shutdown() override {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    // Runs with the mutex still held, so the callback must not call `start`, `runtimes` or
    // `shut_down` on this engine: the mutex is not recursive. An unset callback is skipped.
    if (on_shutdown) on_shutdown(name_);
  }
  void set_runtime(Result<WorkerConfig> runtime) override {
    std::lock_guard lock(mutex_);
    // A failed result is kept like a good one, in the order of the calls.
    runtimes_.push_back(std::move(runtime));
  }

  // A copy, so the caller can go through it without the lock.
  std::vector<Result<WorkerConfig>> runtimes() {
    std::lock_guard lock(mutex_);
    return runtimes_;
  }
  bool shut_down() {
    std::lock_guard lock(mutex_);
    return shut_down_;
  }

  // Called inside `shutdown`, with the engine's name (to record the order across engines).
  std::function<void(const std::string&)> on_shutdown;

 private:
  const std::string name_;
  std::mutex mutex_;
  std::vector<Result<WorkerConfig>> runtimes_;
  bool shut_down_ = false;
};

// One recording engine per tool, registered in `engines`.
struct RecordingEngines {
  Engines engines;
  // The same engines as in `engines`, in `kEngineOrder`, but with their concrete type, through
  // which a test reaches the records.
  std::vector<std::shared_ptr<RecordingEngine>> all;

  RecordingEngines() {
    for (ToolKey tool : kEngineOrder) {
      auto engine = std::make_shared<RecordingEngine>(std::string(tool_key_name(tool)));
      engines.set(tool, engine);
      all.push_back(engine);
    }
  }
};

}  // namespace qlx::testing
