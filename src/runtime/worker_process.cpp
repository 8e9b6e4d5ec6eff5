#include "runtime/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/private_folder.h"
#include "platform/system.h"
#include "platform/unique_fd.h"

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

namespace {

constexpr std::string_view kWorkerFolderPrefix = "job-";

// A new folder below the root, and a descriptor of it holding an exclusive lock.
struct WorkerFolder {
  std::filesystem::path path;
  platform::UniqueFd lock;
};

Result<WorkerFolder> make_worker_folder(const std::filesystem::path& temp) {
  const std::filesystem::path root = worker_folders_root(temp);
  if (auto made = platform::ensure_private_folder(root); !made) return made.take_error();
  std::string name = (root / kWorkerFolderPrefix).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return fail(platform::system_error_text(errno));
  WorkerFolder folder{name, platform::UniqueFd(::open(
                                name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))};
  if (!folder.lock.valid() || ::flock(folder.lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    (void)platform::remove_path_no_follow(folder.path);
    return fail(platform::system_error_text(error));
  }
  return folder;
}

}  // namespace

std::filesystem::path worker_folders_root(const std::filesystem::path& temp) {
  return platform::per_user_folder(temp.empty() ? platform::temp_folder() : temp,
                                   "corvane-pdf-tools-work");
}

void remove_abandoned_worker_folders(const std::filesystem::path& temp) {
  const std::filesystem::path root = worker_folders_root(temp);
  // Someone else's folder of that name is not ours to clean.
  if (!platform::ensure_private_folder(root)) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    if (!entry.path().filename().string().starts_with(kWorkerFolderPrefix)) continue;
    // A keeper holds its worker's folder locked until it has removed it.
    platform::UniqueFd fd(
        ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    (void)platform::remove_path_no_follow(entry.path());
  }
}

Result<platform::Child> start_worker(const WorkerConfig& config, std::string_view worker_noun,
                                     WorkerRegistry& registry, const std::filesystem::path& temp) {
  const auto could_not_start = [&](const std::string& why) {
    return fail("Could not start the " + std::string(worker_noun) + " worker: " + why);
  };
  auto folder = make_worker_folder(temp);
  if (!folder) return could_not_start(folder.error());
  platform::SpawnRequest request =
      spawn_request_for(config, config.python, {config.worker.string(), "-"});
  std::erase_if(request.env_set, [](const auto& pair) { return pair.first == "TMPDIR"; });
  request.env_set.emplace_back("TMPDIR", folder->path.string());
  request.new_group = true;
  request.gated = true;
  request.die_with_program = true;
  request.work_folder = folder->path;
  request.work_folder_lock = folder->lock.get();
  Result<platform::Child> child = platform::Child::spawn(request);
  // From here on the keeper alone holds the lock, and removes the folder when it is done.
  folder->lock.reset();
  if (!child) {
    (void)platform::remove_path_no_follow(folder->path);
    return could_not_start(child.error());
  }
  if (Status started = registry.register_worker(*child); !started) {
    return could_not_start(started.error());
  }
  return child;
}

}  // namespace qlx
