#include "runtime/worker_process.h"

#include <signal.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace qlx {

WorkerRegistry::~WorkerRegistry() {
  end_all();
}

void WorkerRegistry::end_all() {
  std::map<std::uint32_t, RegisteredWorker> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(workers_);
  }
  for (const auto& entry : left) groups_.signal_group(entry.second.process->pid(), SIGKILL);
}

WorkerRegistry& WorkerRegistry::process_wide() {
  // Never destroyed: an engine's thread may still reach it while the program exits. What is
  // registered then is ended, as a job object's last handle would end it.
  static WorkerRegistry* registry = [] {
    auto* created = new WorkerRegistry();
    std::atexit([] { process_wide().end_all(); });
    return created;
  }();
  return *registry;
}

Status WorkerRegistry::register_worker(platform::Child& child) {
  if (!child.handle()->leads_group()) return child.release();
  const auto pid = static_cast<std::uint32_t>(child.pid());
  {
    // Declared before the lock so that a replaced entry is let go after the lock is released: the
    // last holder of a process reaps it, which may wait.
    RegisteredWorker replaced;
    std::lock_guard lock(mutex_);
    RegisteredWorker& entry = workers_[pid];
    replaced = std::exchange(entry, RegisteredWorker{child.handle(), false});
  }
  Status started = child.release();
  if (!started) {
    std::lock_guard lock(mutex_);
    const auto it = workers_.find(pid);
    if (it != workers_.end() && it->second.process == child.handle()) workers_.erase(it);
  }
  return started;
}

bool WorkerRegistry::suspend_worker(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  const auto it = workers_.find(pid);
  if (it == workers_.end()) return false;
  RegisteredWorker& worker = it->second;
  if (worker.suspended) return true;
  // An ended worker is a zombie still counted in its group, so the signal would be accepted
  // although nothing of the worker is left to pause.
  if (worker.process->has_exited()) return false;
  // One signal to the group is enough: the kernel gives a group signal to every member, and a
  // member forking meanwhile either restarts its fork or passes the signal to the new child too.
  worker.suspended = groups_.signal_group(worker.process->pid(), SIGSTOP);
  return worker.suspended;
}

void WorkerRegistry::resume_worker(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  const auto it = workers_.find(pid);
  if (it == workers_.end() || !it->second.suspended) return;
  it->second.suspended = false;
  groups_.signal_group(it->second.process->pid(), SIGCONT);
}

void WorkerRegistry::kill_worker(std::uint32_t pid) {
  std::shared_ptr<const platform::ProcessHandle> process;
  {
    std::lock_guard lock(mutex_);
    const auto it = workers_.find(pid);
    if (it == workers_.end()) return;
    process = it->second.process;
  }
  // The copy keeps the worker unreaped, so its group id is still its own.
  groups_.signal_group(process->pid(), SIGKILL);
}

void WorkerRegistry::unregister_worker(std::uint32_t pid) {
  RegisteredWorker removed;
  {
    std::lock_guard lock(mutex_);
    const auto it = workers_.find(pid);
    if (it == workers_.end()) return;
    removed = std::move(it->second);
    workers_.erase(it);
  }
  groups_.signal_group(removed.process->pid(), SIGKILL);
}

Status register_worker(platform::Child& child) {
  return WorkerRegistry::process_wide().register_worker(child);
}
bool suspend_worker(std::uint32_t pid) {
  return WorkerRegistry::process_wide().suspend_worker(pid);
}
void resume_worker(std::uint32_t pid) {
  WorkerRegistry::process_wide().resume_worker(pid);
}
void kill_worker(std::uint32_t pid) {
  WorkerRegistry::process_wide().kill_worker(pid);
}
void unregister_worker(std::uint32_t pid) {
  WorkerRegistry::process_wide().unregister_worker(pid);
}

Result<platform::Child> start_worker(const WorkerConfig& config, std::string_view worker_noun,
                                     WorkerRegistry& registry) {
  const auto could_not_start = [&](const std::string& why) {
    return fail("Could not start the " + std::string(worker_noun) + " worker: " + why);
  };
  platform::SpawnRequest request =
      spawn_request_for(config, config.python, {config.worker.string(), "-"});
  request.new_group = true;
  request.gated = true;
  request.die_with_program = true;
  Result<platform::Child> child = platform::Child::spawn(request);
  if (!child) return could_not_start(child.error());
  if (Status started = registry.register_worker(*child); !started) {
    return could_not_start(started.error());
  }
  return child;
}

}  // namespace qlx
