// Child processes: starting a program with piped standard streams, watching for its end, and
// signalling the process group it leads. The interface is blocking; the descriptors it hands out
// (the pidfd, the pipe ends) are what an event loop polls instead of blocking.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace qlx::platform {

enum class Stdio { pipe, null };

struct SpawnRequest {
  std::filesystem::path program;
  // The arguments after the program's own name.
  std::vector<std::string> args;
  // The child's environment is the program's own without these names, then `env_set` in its
  // order (a pair replaces an inherited variable of the same name).
  std::vector<std::string> env_removed;
  std::vector<std::pair<std::string, std::string>> env_set;
  Stdio stdin_mode = Stdio::pipe;
  Stdio stdout_mode = Stdio::pipe;
  Stdio stderr_mode = Stdio::pipe;
  // The child leads a process group of its own, which everything it starts inherits.
  bool new_group = false;
  // The child waits before it runs the program until `Child::release` opens its start gate.
  bool gated = false;
  // Every descendant of the child ends with it, also one that left its group (`setsid`), and
  // all of it ends when this program ends, however it ends (killed, crashed). The started
  // process is then a keeper outside the group it made, which runs the program as its own child
  // and adopts whatever the program's descendants leave behind: once the program has ended, or
  // this program's lifeline has closed, it ends the group and everything it adopted, and only
  // then ends itself, with the program's exit code. Signals to the group never reach the keeper.
  // Needs `new_group` and `gated`.
  bool die_with_program = false;
  // With `die_with_program`: a folder of the child's own that the keeper removes once everything
  // has ended. `work_folder_lock` is a descriptor of it under an exclusive `flock`, which the
  // keeper holds until then, so that a later start can tell an abandoned folder from one in use.
  std::filesystem::path work_folder;
  int work_folder_lock = -1;
};

// The hold on one started process. While anyone holds it the process is not reaped, so neither
// its pid nor the process group it leads can be given to another process: signalling them is
// safe. The last holder to let go kills the process if it still runs, then reaps it.
class ProcessHandle {
 public:
  ProcessHandle(pid_t pid, UniqueFd pidfd, bool leads_group)
      : pid_(pid), pidfd_(std::move(pidfd)), leads_group_(leads_group) {}
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  pid_t pid() const { return pid_; }
  // Readable once the process has ended (whether or not it has been reaped).
  int pidfd() const { return pidfd_.get(); }
  bool leads_group() const { return leads_group_; }

  bool has_exited() const;
  // Blocks until the process has ended and answers its exit code (0-255), or none when a signal
  // ended it or its status could not be read. The process stays unreaped.
  std::optional<int> wait_exit_code() const;

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  bool leads_group_;
};

// What a finished child wrote, and how it ended.
struct CapturedRun {
  std::string out;
  std::string err;
  std::optional<int> exit_code;
};

class Child {
 public:
  // Starts the program. Failures are the system's error text ("No such file or directory"); for a
  // gated child a failure to run the program is only known when `release` is called.
  static Result<Child> spawn(const SpawnRequest& request);

  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;
  ~Child() = default;

  pid_t pid() const { return handle_->pid(); }
  int pidfd() const { return handle_->pidfd(); }
  const std::shared_ptr<const ProcessHandle>& handle() const { return handle_; }

  // Our ends of the standard streams (not valid for a stream that is not a pipe, or once taken).
  UniqueFd& stdin_pipe() { return in_; }
  UniqueFd& stdout_pipe() { return out_; }
  UniqueFd& stderr_pipe() { return err_; }

  // Lets a gated child run the program and waits until it has, answering the system's error text
  // when it could not. Calling it again, or on a child that is not gated, answers the first
  // result.
  Status release();

  bool has_exited() const { return handle_->has_exited(); }
  std::optional<int> wait() const { return handle_->wait_exit_code(); }

  // Writes `input` to standard input and closes it, reads standard output and error to their ends
  // (all at once, so that a child that writes before it has read everything cannot block either
  // side), then waits for the child to end. Failures are the system's error text.
  Result<CapturedRun> communicate(std::string_view input);

 private:
  Child(std::shared_ptr<const ProcessHandle> handle, UniqueFd gate, UniqueFd exec_errors)
      : handle_(std::move(handle)), gate_(std::move(gate)), exec_errors_(std::move(exec_errors)) {}
  Status finish_exec();

  // Declared first so that it is destroyed last, after the pipes and the gate are closed.
  std::shared_ptr<const ProcessHandle> handle_;
  UniqueFd gate_;
  UniqueFd exec_errors_;
  std::optional<Error> exec_failure_;
  UniqueFd in_, out_, err_;
};

// Signals to whole process groups, behind an interface so that tests can count them.
class ProcessGroups {
 public:
  virtual ~ProcessGroups() = default;
  // Sends `signal` to every process in the group `pgid`; true when at least one process was
  // signalled.
  virtual bool signal_group(pid_t pgid, int signal) = 0;
};

ProcessGroups& system_process_groups();

}  // namespace qlx::platform
