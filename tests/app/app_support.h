// What the application's tests share: a desktop of their own (HOME and XDG folders in a temporary
// folder), and an engine stand-in whose busy answer the test sets.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/tool_engine.h"
#include "support/temp_dir.h"

namespace qlx::testing {

// Points HOME and the XDG folders into a temporary folder for the test's lifetime.
class PrivateDesktop {
 public:
  // Each old value is saved before it is replaced, with nullopt for a variable that was not set,
  // since unset and empty are different states to restore. The two QLX variables are removed, so
  // values from the surrounding environment cannot steer a test.
  PrivateDesktop() {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "QLX_RUNTIME_DIR", "QLX_NAME_MODEL_DIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", dir_.str().c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir_.str("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir_.str("config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", dir_.str("cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.str("run").c_str(), 1);
    ::unsetenv("QLX_RUNTIME_DIR");
    ::unsetenv("QLX_NAME_MODEL_DIR");
  }
  // Runs before dir_ is destroyed, so the variables no longer point into the folder when it goes.
  // The environment belongs to the whole process: two of these objects may be nested, but must not
  // end in any other order than the reverse of their creation.
  ~PrivateDesktop() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// An engine that only answers `is_busy` as told and counts the calls that matter here.
class StubEngine final : public ToolEngine {
 public:
  explicit StubEngine(std::string name, bool is_busy_now = false)
      : name_(std::move(name)), busy(is_busy_now) {}
  std::string_view name() const override { return name_; }
  // The call is counted before the answer is given, so a start that was told to fail counts too.
  Status start() override {
    ++starts;
    return start_answer;
  }
  void pause() override {}
  void stop() override {}
  // Cancel, retry, remove and prioritize all overwrite last_ids, so a test sees the ids of the
  // latest call but not which of the four it was.
  void cancel_jobs(std::span<const std::uint64_t> ids) override {
    last_ids.assign(ids.begin(), ids.end());
  }
  void retry_jobs(std::span<const std::uint64_t> ids) override {
    last_ids.assign(ids.begin(), ids.end());
  }
  void retry_failed() override {}
  void remove_jobs(std::span<const std::uint64_t> ids) override {
    last_ids.assign(ids.begin(), ids.end());
  }
  void prioritize_jobs(std::span<const std::uint64_t> ids) override {
    last_ids.assign(ids.begin(), ids.end());
  }
  // The counter tells a call with an empty list from no call at all, as cleared is empty in both
  // cases.
  void clear_jobs(std::span<const JobStatus> statuses) override {
    cleared.assign(statuses.begin(), statuses.end());
    ++clears;
  }
  Json get_snapshot() override {
    ++snapshots;
    return snapshot;
  }
  std::vector<std::string> job_log(std::uint64_t) override { return {}; }
  // Keeps the paths of the latest call and reports their full number in the first count, with zero
  // in the other two.
  AddPathsResult add_paths(std::span<const std::filesystem::path> paths) override {
    added.assign(paths.begin(), paths.end());
    return AddPathsResult{paths.size(), 0, 0};
  }
  Status merge_reorder(std::uint64_t group, std::span<const std::filesystem::path>) override {
    merge_group = group;
    return {};
  }
  // The source group lands in merge_group, which the other merge calls also write. An absent
  // target is a valid argument, so merge_moves is needed to show that a call came.
  Status merge_move(std::uint64_t from, std::optional<std::uint64_t> to,
                    std::span<const std::filesystem::path>) override {
    merge_group = from;
    merge_to = to;
    ++merge_moves;
    return {};
  }
  // As with a move, an empty output may have been passed on purpose; merge_outputs tells that from
  // no call.
  Status merge_set_output(std::uint64_t group,
                          const std::optional<std::filesystem::path>& output) override {
    merge_group = group;
    merge_output = output;
    ++merge_outputs;
    return {};
  }
  Status set_settings(const Json& value) override {
    settings = value;
    return {};
  }
  // Counting the questions lets a test check that asking stops at the first busy engine.
  bool is_busy() override {
    ++busy_questions;
    return busy;
  }
  void shutdown() override { ++shutdowns; }
  void set_runtime(Result<WorkerConfig>) override {}

  std::string name_;
  bool busy = false;
  // Left alone, this default is what start() returns; a test assigns an error to make the start
  // fail.
  Status start_answer;
  Json snapshot = Json::object();
  int starts = 0, snapshots = 0, busy_questions = 0, shutdowns = 0, clears = 0;
  int merge_moves = 0, merge_outputs = 0;
  std::vector<std::uint64_t> last_ids;
  std::vector<JobStatus> cleared;
  std::vector<std::filesystem::path> added;
  std::uint64_t merge_group = 0;
  std::optional<std::uint64_t> merge_to;
  std::optional<std::filesystem::path> merge_output;
  Json settings;
};

}  // namespace qlx::testing
