// Starting worker processes and controlling them afterwards. Each worker runs in a process group
// of its own, which every process it starts inherits and whose id is the worker's pid: pausing,
// resuming and killing act on the whole group, and unregistering ends whatever the worker left
// behind. A started worker's pid is its keeper's (see `SpawnRequest::die_with_program`), which
// also ends what left the group and has ended only once all of it has. The process-wide
// `WorkerRegistry` maps each worker's pid to its process and to whether a pause stopped it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.h"
#include "platform/process.h"
#include "runtime/worker_config.h"

namespace qlx {

class WorkerRegistry {
 public:
  explicit WorkerRegistry(platform::ProcessGroups& groups = platform::system_process_groups())
      : groups_(groups) {}
  WorkerRegistry(const WorkerRegistry&) = delete;
  WorkerRegistry& operator=(const WorkerRegistry&) = delete;
  // Ends every worker still registered, with everything it started.
  ~WorkerRegistry();

  // Records a child that leads its own process group under its pid (an entry of the same pid is
  // replaced), then lets it run the program. A child that could not run it is removed again and
  // the system's error text answered. A child without a group of its own is let run unregistered:
  // nothing here will ever signal it.
  Status register_worker(platform::Child& child);

  // Stops the worker's whole group. True when the worker is now recorded as stopped; false for a
  // pid that is not registered and for a worker that has already ended (even if not yet reaped:
  // its group then holds only what it left behind, which was never paused). A worker already
  // stopped answers true without being signalled again.
  bool suspend_worker(std::uint32_t pid);
  // Lets a stopped worker's group continue; nothing for a worker that is not stopped.
  void resume_worker(std::uint32_t pid);
  // Ends the worker's whole group; the entry stays until the worker task unregisters it.
  void kill_worker(std::uint32_t pid);
  // Removes the entry and ends what the worker left behind. Only after this may the worker be
  // reaped, so its pid and group id cannot be reused while they are registered.
  void unregister_worker(std::uint32_t pid);

  // The registry all engines share. What is still registered when the program exits is ended.
  static WorkerRegistry& process_wide();

 private:
  struct RegisteredWorker {
    std::shared_ptr<const platform::ProcessHandle> process;
    bool suspended = false;
  };

  void end_all();

  platform::ProcessGroups& groups_;
  std::mutex mutex_;
  std::map<std::uint32_t, RegisteredWorker> workers_;
};

// The operations of the process-wide registry.
Status register_worker(platform::Child& child);
bool suspend_worker(std::uint32_t pid);
void resume_worker(std::uint32_t pid);
void kill_worker(std::uint32_t pid);
void unregister_worker(std::uint32_t pid);

// Where workers get their temporary folders: "corvane-pdf-tools-work-<uid>", a folder only this
// user may enter, in `temp` (the system's temporary folder unless a test says otherwise).
std::filesystem::path worker_folders_root(const std::filesystem::path& temp = {});

// Starts the configuration's interpreter on its worker script ("-": the request comes on standard
// input) with all three standard streams piped, registers it and lets it run. The worker has a
// temporary folder of its own below `worker_folders_root` as its TMPDIR, removed once it and
// everything it started have ended, however they ended. A failure is the job's message: "Could
// not start the {worker_noun} worker: {system's error text}".
Result<platform::Child> start_worker(const WorkerConfig& config, std::string_view worker_noun,
                                     WorkerRegistry& registry = WorkerRegistry::process_wide(),
                                     const std::filesystem::path& temp = {});

// Removes the temporary folders of workers that are gone without removing them (the program and
// the worker's keeper were killed together); a folder still in use by a worker of any running
// copy of the program stays.
void remove_abandoned_worker_folders(const std::filesystem::path& temp = {});

}  // namespace qlx
