#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/process.h"
#include "platform/system.h"

// This glibc's header lacks the C linkage block.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace qlx::platform {
namespace {

// Where the child keeps its start gate, its error pipe, the program's lifeline and the lock of
// its work folder once its standard streams are in place; every descriptor above them is closed.
constexpr int kGateFd = 3;
constexpr int kExecErrorFd = 4;
constexpr int kLifelineFd = 5;
constexpr int kWorkLockFd = 6;
constexpr int kFirstFreeFd = 7;
constexpr int kKeptFds = 7;

// Everything the child needs between fork and exec, prepared by the parent: after fork only
// async-signal-safe calls are allowed (another thread may hold the allocator's lock).
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int stdio[3];
  int gate;  // -1 when not gated
  int exec_error;
  int lifeline;   // the read end of the program's lifeline, or -1: then there is no keeper
  int work_lock;  // the work folder's locked descriptor, or -1
  char* const* remove_work_folder;  // the arguments of "rm" for the work folder, or null
  pid_t parent_group;               // this program's process group, which the keeper joins
  bool new_group;
};

[[noreturn]] void report_and_exit(int fd, int error_number) {
  ssize_t n;
  do {
    n = write(fd, &error_number, sizeof error_number);
  } while (n < 0 && errno == EINTR);
  _exit(127);
}

// The pids listed in /proc's "children" file of the calling (single-threaded) process, killed;
// false when the list cannot be read.
bool kill_children() {
  const int fd = open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char list[4096];
  ssize_t n;
  do {
    n = read(fd, list, sizeof list);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) return false;
  pid_t pid = 0;
  for (ssize_t i = 0; i <= n; ++i) {
    if (i < n && list[i] >= '0' && list[i] <= '9') {
      pid = pid * 10 + (list[i] - '0');
    } else if (pid > 0) {
      kill(pid, SIGKILL);  // our child, not reaped yet: the pid is still its own
      pid = 0;
    }
  }
  return true;
}

// Ends every process the keeper has adopted, and whatever they adopt as they end, then reaps
// them all. A list cut short by its buffer is taken again after each reaped child.
void end_adopted() {
  for (;;) {
    if (!kill_children()) return;  // nothing to tell which to end: never wait on them blindly
    siginfo_t info = {};
    if (waitid(P_ALL, 0, &info, WEXITED) != 0 && errno != EINTR) return;  // none left
  }
}

// The process the program ran in when it is kept: the program runs as its child, in the group
// the keeper made and then left, and the keeper adopts whatever the program's descendants
// orphan. It ends the rest once the program has ended or this program's lifeline has closed, and
// exits with the program's code.
[[noreturn]] void run_keeper(const ChildPlan& plan) {
  // Signals to this program's group (a terminal's hang-up or interrupt) must not end the keeper
  // before it has ended what it keeps.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) report_and_exit(kExecErrorFd, errno);
  const pid_t group = getpid();
  const pid_t program = fork();
  if (program < 0) report_and_exit(kExecErrorFd, errno);
  if (program == 0) {
    // Should the keeper itself be killed, the program does not run on unkept.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != group) _exit(127);
    close(kLifelineFd);
    close(kWorkLockFd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan.program, plan.argv, plan.envp);
    report_and_exit(kExecErrorFd, errno);
  }
  // The keeper holds none of the program's streams nor the error pipe, so that their ends come
  // when the program's side closes them.
  for (int fd = 0; fd <= kExecErrorFd; ++fd) close(fd);
  // Out of the group, so that ending the group does not end the keeper too.
  if (plan.parent_group > 0) setpgid(0, plan.parent_group);

  const int program_fd = pidfd_open(program, 0);
  if (program_fd < 0) {
    // Without a descriptor to poll, only the program's end is waited for.
    siginfo_t info = {};
    while (waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
  }
  while (program_fd >= 0) {
    pollfd watched[2] = {{program_fd, POLLIN, 0}, {kLifelineFd, POLLIN, 0}};
    const int ready = poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || watched[0].revents != 0 || watched[1].revents != 0) break;
  }
  killpg(group, SIGKILL);
  kill(program, SIGKILL);
  siginfo_t ended = {};
  while (waitid(P_PID, static_cast<id_t>(program), &ended, WEXITED) != 0 && errno == EINTR) {
  }
  end_adopted();
  if (plan.remove_work_folder != nullptr) {
    const pid_t remover = fork();
    if (remover == 0) {
      char* const no_env[] = {nullptr};
      execve("/bin/rm", plan.remove_work_folder, no_env);
      _exit(127);
    }
    if (remover > 0) {
      while (waitpid(remover, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (ended.si_code == CLD_EXITED) _exit(ended.si_status);
  // The program ended by a signal: so does the keeper, so that it has no exit code either.
  kill(getpid(), SIGKILL);
  _exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  if (plan.new_group && setpgid(0, 0) != 0) report_and_exit(plan.exec_error, errno);

  // The program starts with default dispositions and nothing blocked, whatever this process
  // ignores (SIGPIPE) or blocked around the fork.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
  }
  // The C library keeps the first real-time signals for itself and refuses to change them, yet
  // an ignored disposition of theirs, inherited from whoever started us, would pass on to the
  // program: reset them with the system call itself.
  struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  };
  for (int s = 32; s < SIGRTMIN; ++s) {
    const KernelSigaction k{SIG_DFL, 0, nullptr, 0};
    syscall(SYS_rt_sigaction, s, &k, nullptr, sizeof k.mask);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // Lift every descriptor the child keeps above the ones it is moved to, so that no dup2 below
  // overwrites another that is still to be moved.
  const int wanted[kKeptFds] = {plan.stdio[0],   plan.stdio[1], plan.stdio[2], plan.gate,
                                plan.exec_error, plan.lifeline, plan.work_lock};
  int lifted[kKeptFds];
  for (int i = 0; i < kKeptFds; ++i) {
    lifted[i] = wanted[i] < 0 ? -1 : fcntl(wanted[i], F_DUPFD_CLOEXEC, kFirstFreeFd);
    if (wanted[i] >= 0 && lifted[i] < 0) report_and_exit(plan.exec_error, errno);
  }
  for (int i = 0; i < kKeptFds; ++i) {
    if (lifted[i] >= 0 && dup2(lifted[i], i) < 0) report_and_exit(lifted[4], errno);
  }
  if (plan.gate >= 0) {
    fcntl(kGateFd, F_SETFD, FD_CLOEXEC);
  } else {
    close(kGateFd);
  }
  fcntl(kExecErrorFd, F_SETFD, FD_CLOEXEC);
  // Drop every other descriptor now rather than at exec: a gated child would otherwise hold the
  // pipes of children started meanwhile by other threads, delaying the end of their streams.
  close_range(kFirstFreeFd, ~0U, 0);

  if (plan.gate >= 0) {
    char go = 0;
    ssize_t n;
    do {
      n = read(kGateFd, &go, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) _exit(127);  // the parent let go of the child without releasing it
  }
  if (plan.lifeline >= 0) run_keeper(plan);
  close(kLifelineFd);
  close(kWorkLockFd);
  execve(plan.program, plan.argv, plan.envp);
  report_and_exit(kExecErrorFd, errno);
}

Error error_from(int error_number) {
  return Error{system_error_text(error_number)};
}

// A pipe whose two ends are close-on-exec from the start, so no child started by another thread
// meanwhile can inherit them.
Status make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return error_from(errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return {};
}

bool name_is(const char* entry, const std::string& name) {
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> child_environment(const SpawnRequest& request) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    bool dropped = false;
    for (const auto& name : request.env_removed) dropped = dropped || name_is(*e, name);
    for (const auto& pair : request.env_set) dropped = dropped || name_is(*e, pair.first);
    if (!dropped) env.emplace_back(*e);
  }
  for (const auto& [name, value] : request.env_set) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The program's lifeline: a pipe whose write end stays open, close-on-exec, for as long as this
// program lives. Only the kernel closes it, when the program ends; a worker's keeper then reads
// the end of the pipe.
int lifeline_read_end() {
  static const int read_end = [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    return fds[0];  // fds[1] is deliberately never closed
  }();
  return read_end;
}

void ignore_broken_pipes_once() {
  // A child that dies while we write to it must give EPIPE, not end this program.
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

class SystemProcessGroups final : public ProcessGroups {
 public:
  bool signal_group(pid_t pgid, int signal) override { return killpg(pgid, signal) == 0; }
};

}  // namespace

ProcessGroups& system_process_groups() {
  static SystemProcessGroups groups;
  return groups;
}

ProcessHandle::~ProcessHandle() {
  // Like a job object closing: what the process group still holds ends with the last holder. The
  // process whose pid the group id is (its leader, or the keeper that made it) is not reaped yet,
  // so the group id cannot belong to anyone else.
  if (leads_group_) {
    killpg(pid_, SIGKILL);
  } else if (!has_exited()) {
    pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0);
  }
  siginfo_t info = {};
  while (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0 && errno == EINTR) {
  }
}

bool ProcessHandle::has_exited() const {
  pollfd p = {pidfd_.get(), POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

std::optional<int> ProcessHandle::wait_exit_code() const {
  siginfo_t info = {};
  int r;
  do {
    r = waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOWAIT);
  } while (r != 0 && errno == EINTR);
  if (r != 0 || info.si_code != CLD_EXITED) return std::nullopt;
  return info.si_status;
}

Result<Child> Child::spawn(const SpawnRequest& request) {
  ignore_broken_pipes_once();

  std::vector<std::string> argv_strings;
  argv_strings.push_back(request.program.string());
  argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv = pointers_to(argv_strings);
  std::vector<std::string> env_strings = child_environment(request);
  std::vector<char*> envp = pointers_to(env_strings);

  // Per stream: the end the child gets and the end we keep.
  UniqueFd child_end[3], our_end[3];
  const Stdio modes[3] = {request.stdin_mode, request.stdout_mode, request.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::null) {
      const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (fd < 0) return error_from(errno);
      child_end[i].reset(fd);
    } else {
      Status made =
          i == 0 ? make_pipe(child_end[i], our_end[i]) : make_pipe(our_end[i], child_end[i]);
      if (!made) return made.take_error();
    }
  }
  UniqueFd gate_read, gate_write, errors_read, errors_write;
  if (request.gated) {
    if (Status made = make_pipe(gate_read, gate_write); !made) return made.take_error();
  }
  if (Status made = make_pipe(errors_read, errors_write); !made) return made.take_error();

  const bool kept = request.die_with_program && request.new_group && request.gated;
  std::vector<std::string> remove_strings;
  std::vector<char*> remove_argv;
  if (kept && !request.work_folder.empty()) {
    remove_strings = {"rm", "-rf", "--", request.work_folder.string()};
    remove_argv = pointers_to(remove_strings);
  }
  const ChildPlan plan = {argv_strings[0].c_str(),
                          argv.data(),
                          envp.data(),
                          {child_end[0].get(), child_end[1].get(), child_end[2].get()},
                          gate_read.get(),
                          errors_write.get(),
                          kept ? lifeline_read_end() : -1,
                          kept ? request.work_folder_lock : -1,
                          remove_argv.empty() ? nullptr : remove_argv.data(),
                          getpgrp(),
                          request.new_group};

  // No signal handler of ours may run in the child before its dispositions are reset.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = fork();
  const int fork_error = errno;
  if (pid == 0) run_child(plan);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  // The child's ends must close here, or the error pipe would never end and a child reading
  // standard input would never see its end.
  for (auto& fd : child_end) fd.reset();
  gate_read.reset();
  errors_write.reset();
  if (pid < 0) return error_from(fork_error);

  // Also set here, so the group exists before anyone signals it whichever side runs first.
  if (request.new_group) setpgid(pid, pid);
  const int pidfd = pidfd_open(pid, 0);
  if (pidfd < 0) {
    const int e = errno;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error_from(e);
  }

  Child child(std::make_shared<const ProcessHandle>(pid, UniqueFd(pidfd), request.new_group),
              std::move(gate_write), std::move(errors_read));
  child.in_ = std::move(our_end[0]);
  child.out_ = std::move(our_end[1]);
  child.err_ = std::move(our_end[2]);
  if (!request.gated) {
    if (Status started = child.finish_exec(); !started) return started.take_error();
  }
  return child;
}

Status Child::release() {
  if (gate_.valid()) {
    const char go = 1;
    ssize_t n;
    do {
      n = write(gate_.get(), &go, 1);
    } while (n < 0 && errno == EINTR);
    const int e = errno;
    gate_.reset();
    if (n != 1) {
      // The child is gone before it could run anything. When its own set-up failed it said why on
      // the error pipe, which is a truer reason than the gate being closed.
      if (Status told = finish_exec(); !told) return told;
      exec_failure_ = error_from(e);
    }
  }
  return finish_exec();
}

Status Child::finish_exec() {
  if (exec_errors_.valid()) {
    // The error pipe ends when exec closes it (success) or after the child wrote its errno.
    int error_number = 0;
    std::size_t got = 0;
    while (got < sizeof error_number) {
      const ssize_t n = read(exec_errors_.get(), reinterpret_cast<char*>(&error_number) + got,
                             sizeof error_number - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    exec_errors_.reset();
    if (got == sizeof error_number) exec_failure_ = error_from(error_number);
  }
  if (exec_failure_) return *exec_failure_;
  return {};
}

Result<CapturedRun> Child::communicate(std::string_view input) {
  CapturedRun run;
  std::size_t written = 0;
  if (in_.valid()) {
    if (input.empty()) {
      in_.reset();
    } else {
      fcntl(in_.get(), F_SETFL, fcntl(in_.get(), F_GETFL) | O_NONBLOCK);
    }
  }
  char buffer[65536];
  while (in_.valid() || out_.valid() || err_.valid()) {
    pollfd fds[3];
    UniqueFd* owners[3];
    nfds_t n = 0;
    if (in_.valid()) owners[n] = &in_, fds[n++] = {in_.get(), POLLOUT, 0};
    if (out_.valid()) owners[n] = &out_, fds[n++] = {out_.get(), POLLIN, 0};
    if (err_.valid()) owners[n] = &err_, fds[n++] = {err_.get(), POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return error_from(errno);
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      UniqueFd& fd = *owners[i];
      if (&fd == &in_) {
        const ssize_t w = write(fd.get(), input.data() + written, input.size() - written);
        if (w < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return error_from(errno);
        }
        written += static_cast<std::size_t>(w);
        if (written == input.size()) fd.reset();
        continue;
      }
      const ssize_t r = read(fd.get(), buffer, sizeof buffer);
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return error_from(errno);
      }
      if (r == 0) {
        fd.reset();
      } else {
        (&fd == &out_ ? run.out : run.err).append(buffer, static_cast<std::size_t>(r));
      }
    }
  }
  run.exit_code = wait();
  return run;
}

}  // namespace qlx::platform
