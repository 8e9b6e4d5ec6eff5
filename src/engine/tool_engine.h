// The operations every tool's engine offers, in their fixed order, and `Engines`, the one engine
// of each tool. Command handlers, start-up, exit, the runtime installer and the updater reach the
// engines only through this interface.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "engine/add_paths.h"
#include "model/job.h"
#include "model/tool.h"
#include "runtime/worker_config.h"

namespace qlx {

class ToolEngine {
 public:
  virtual ~ToolEngine() = default;

  virtual std::string_view name() const = 0;
  virtual Status start() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
  virtual void cancel_jobs(std::span<const std::uint64_t> ids) = 0;
  virtual void retry_jobs(std::span<const std::uint64_t> ids) = 0;
  virtual void retry_failed() = 0;
  virtual void remove_jobs(std::span<const std::uint64_t> ids) = 0;
  virtual void prioritize_jobs(std::span<const std::uint64_t> ids) = 0;
  virtual void clear_jobs(std::span<const JobStatus> statuses) = 0;
  // {"fatal", "jobs", "settings", "state"}, or null when a value cannot be written as JSON.
  virtual Json get_snapshot() = 0;
  virtual std::vector<std::string> job_log(std::uint64_t id) = 0;
  // Blocks for the whole scan: call it on the blocking pool.
  virtual AddPathsResult add_paths(std::span<const std::filesystem::path> paths) = 0;
  virtual Status merge_reorder(std::uint64_t group,
                               std::span<const std::filesystem::path> order) = 0;
  virtual Status merge_move(std::uint64_t from, std::optional<std::uint64_t> to,
                            std::span<const std::filesystem::path> paths) = 0;
  virtual Status merge_set_output(std::uint64_t group,
                                  const std::optional<std::filesystem::path>& output) = 0;
  virtual Status set_settings(const Json& value) = 0;
  virtual bool is_busy() = 0;
  virtual void shutdown() = 0;
  virtual void set_runtime(Result<WorkerConfig> runtime) = 0;
};

// One engine per tool, filled once at start-up and iterated in `kEngineOrder`.
class Engines {
 public:
  void set(ToolKey tool, std::shared_ptr<ToolEngine> engine) {
    engines_[static_cast<std::size_t>(tool)] = std::move(engine);
  }
  ToolEngine* find(ToolKey tool) const { return engines_[static_cast<std::size_t>(tool)].get(); }
  std::shared_ptr<ToolEngine> shared(ToolKey tool) const {
    return engines_[static_cast<std::size_t>(tool)];
  }

  // Every engine that is set, in `kEngineOrder`.
  template <class F>
  void for_each(F&& f) const {
    for (ToolKey tool : kEngineOrder) {
      if (auto* engine = find(tool)) f(tool, *engine);
    }
  }

  // True when any engine has a worker in flight.
  bool any_busy() const {
    bool busy = false;
    for_each([&](ToolKey, ToolEngine& e) { busy = busy || e.is_busy(); });
    return busy;
  }

 private:
  std::array<std::shared_ptr<ToolEngine>, 5> engines_;
};

}  // namespace qlx
