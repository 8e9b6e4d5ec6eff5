// The record every worker process and every runtime probe is started from: the runtime's
// interpreter, the worker script, and the environment that lets the runtime's interpreter, OCR
// programs and language data find each other. Also where a runtime shipped with the program and
// the worker scripts are looked for, and `AppRuntime`, the process-wide holder of the current
// configuration or of the message that says why there is none.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace qlx {

using EnvPair = std::pair<std::string, std::string>;

struct WorkerConfig {
  std::filesystem::path root;    // the runtime folder, canonical when possible
  std::filesystem::path python;  // root/python/bin/python3
  std::filesystem::path worker;  // <worker folder>/qlx_worker.py
  // Added to the environment of every process started from this record, in this order: PATH,
  // PYTHONHOME, PYTHONNOUSERSITE, PYTHONDONTWRITEBYTECODE, PYTHONUTF8, PYTHONUNBUFFERED,
  // TESSDATA_PREFIX, OMP_THREAD_LIMIT.
  std::vector<EnvPair> env;

  bool operator==(const WorkerConfig&) const = default;
};

// The configuration of a runtime that lives in a folder of its own (the downloaded one), or the
// user's message when its interpreter or the worker scripts are missing.
Result<WorkerConfig> worker_config_for_root(const std::filesystem::path& root);

// The first candidate that holds "qlx_worker.py", else the first "worker" folder below a search
// base that does.
std::optional<std::filesystem::path> find_worker_dir(
    const std::vector<std::filesystem::path>& candidates);
// The same with the search bases given.
std::optional<std::filesystem::path> find_worker_dir(
    const std::vector<std::filesystem::path>& candidates,
    const std::vector<std::filesystem::path>& bases);

// The base folders a runtime shipped with the program, and its worker folder, are looked for in:
// the folder in QLX_RUNTIME_DIR, then the folder that holds the program file.
std::vector<std::filesystem::path> runtime_search_bases();

WorkerConfig build_worker_config(const std::filesystem::path& root,
                                 const std::filesystem::path& worker_dir);

WorkerConfig clone_worker_config(const WorkerConfig& config);

// How to start `program` with a configuration's environment: the program's own environment
// without PYTHONPATH, then the configuration's pairs.
platform::SpawnRequest spawn_request_for(const WorkerConfig& config, std::filesystem::path program,
                                         std::vector<std::string> args);

// The current runtime configuration, or the message shown while no runtime is usable. Written
// only by the runtime installer; readers copy the result out and hold the lock no longer.
class AppRuntime {
 public:
  explicit AppRuntime(Result<WorkerConfig> initial) : current_(std::move(initial)) {}

  Result<WorkerConfig> get() const {
    std::shared_lock lock(mutex_);
    return current_;
  }
  void set(Result<WorkerConfig> next) {
    std::unique_lock lock(mutex_);
    current_ = std::move(next);
  }

 private:
  mutable std::shared_mutex mutex_;
  Result<WorkerConfig> current_;
};

}  // namespace qlx
