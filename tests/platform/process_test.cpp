/*
 * Runs small shell scripts through `Child` and checks what reaches the child, what comes back and
 * when the process disappears. A `SpawnRequest` describes the program, its streams and its group;
 * `Child::spawn` starts it, `communicate` feeds and collects the streams, and `wait` gives the
 * exit code. A gated child stops before exec until `release`, so exec errors surface there instead
 * of at the spawn. Several tests change state of the whole test process, such as limits, signals
 * and environment, and put it back afterwards.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/processes.h"

namespace qlx::platform {
namespace {

SpawnRequest shell(std::string script) {
  SpawnRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", std::move(script)};
  return request;
}

// Spawns, sends `input`, collects both outputs and the exit code in one go, for tests that need no
// hold on the child in between.
CapturedRun run(const SpawnRequest& request, std::string_view input = {}) {
  auto child = Child::spawn(request);
  EXPECT_TRUE(child.ok()) << child.error();
  auto captured = child->communicate(input);
  EXPECT_TRUE(captured.ok()) << captured.error();
  return *captured;
}

TEST(Process, ExitCodesAndDeathBySignal) {
  EXPECT_EQ(run(shell("exit 7")).exit_code, 7);
  EXPECT_EQ(run(shell("exit 0")).exit_code, 0);
  // The shell kills itself, so there is no exit code to report and the optional stays empty.
  EXPECT_EQ(run(shell("kill -9 $$")).exit_code, std::nullopt);
}

TEST(Process, AProgramThatCannotRunGivesTheSystemsText) {
  SpawnRequest request;
  request.program = "/nonexistent/program";
  auto child = Child::spawn(request);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "No such file or directory");

  request.program = "/tmp";  // a folder
  // With the gate the spawn succeeds although a folder cannot be executed, because exec has not
  // been tried yet. The error comes from `release`, and a second call must repeat it.
  request.gated = true;
  auto gated = Child::spawn(request);
  ASSERT_TRUE(gated.ok()) << gated.error();
  Status released = gated->release();
  ASSERT_FALSE(released.ok());
  EXPECT_EQ(released.error(), "Permission denied");
  EXPECT_EQ(gated->release().error(), "Permission denied");
}

TEST(Process, AGatedChildThatEndedBeforeItsReleaseGivesItsOwnReason) {
  // A descriptor limit that the spawn itself just fits in: the child then finds no free descriptor
  // to set its streams up with, says so and ends while it waits for its release.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // New descriptors take the lowest free numbers, so the seven probes show which numbers the spawn
  // will get. If 0 to 2 are in use, they are 3 to 9.
  int probe[7];
  for (int& fd : probe) fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int highest = *std::max_element(std::begin(probe), std::end(probe));
  for (int fd : probe) close(fd);
  rlimit tight = saved;
  // The limit is one above the highest number allowed: with 9 as the highest probe it is 10, which
  // leaves just the seven closed slots free.
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  SpawnRequest request = shell("exit 0");
  request.stdin_mode = request.stdout_mode = request.stderr_mode = Stdio::null;
  request.gated = true;
  auto child = Child::spawn(request);
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // the later tests with the tight limit.
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(child.ok()) << child.error();
  // Waiting before the release makes sure that the child has already ended, so `release` has to
  // report the reason the child left behind.
  EXPECT_EQ(child->wait(), 127);
  const Status released = child->release();
  ASSERT_FALSE(released.ok());
  EXPECT_EQ(released.error(), "Too many open files");
}

TEST(Process, AGatedChildRunsNothingUntilReleased) {
  SpawnRequest request = shell("echo ran");
  request.gated = true;
  request.new_group = true;
  auto child = Child::spawn(request);
  ASSERT_TRUE(child.ok()) << child.error();
  // The child leads its own group as soon as `spawn` returns, before any release.
  EXPECT_EQ(getpgid(child->pid()), child->pid());
  // Still this program's image: the gate holds it before exec.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(child->pid()) + "/exe"),
            std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_FALSE(child->has_exited());
  ASSERT_TRUE(child->release().ok());
  auto captured = child->communicate({});
  ASSERT_TRUE(captured.ok());
  EXPECT_EQ(captured->out, "ran\n");
  EXPECT_EQ(captured->exit_code, 0);
}

TEST(Process, EnvironmentDropsAndReplacesNames) {
  setenv("QLX_TEST_DROPPED", "x", 1);
  setenv("QLX_TEST_REPLACED", "old", 1);
  SpawnRequest request;
  request.program = "/usr/bin/env";
  request.env_removed = {"QLX_TEST_DROPPED"};
  request.env_set = {{"QLX_TEST_REPLACED", "new"}, {"QLX_TEST_ADDED", "1"}};
  const std::string out = run(request).out;
  // The output is already captured, so the variables can go before the checks and do not leak into
  // other tests.
  unsetenv("QLX_TEST_DROPPED");
  unsetenv("QLX_TEST_REPLACED");
  EXPECT_EQ(out.find("QLX_TEST_DROPPED"), std::string::npos);
  EXPECT_EQ(out.find("QLX_TEST_REPLACED=old"), std::string::npos);
  // One search covers both variables, so they must also stand next to each other in the order of
  // `env_set`.
  EXPECT_NE(out.find("QLX_TEST_REPLACED=new\nQLX_TEST_ADDED=1\n"), std::string::npos);
}

// Sets the disposition of a signal the C library keeps for itself, which sigaction refuses to touch
// (a program can inherit it ignored from whoever started it).
void set_reserved_signal(int sig, void (*handler)(int)) {
  // Laid out as the kernel reads it on x86-64, which differs from the C library's `struct
  // sigaction`. The call also takes the size of the mask, 8 bytes here, and refuses another size.
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  } k{handler, 0, nullptr, 0};
  syscall(SYS_rt_sigaction, sig, &k, nullptr, sizeof k.mask);
}

TEST(Process, TheChildStartsWithDefaultSignalsAndOnlyItsStandardStreams) {
  // Something this program blocks, ignores and leaves open must not reach the child.
  set_reserved_signal(32, SIG_IGN);
  set_reserved_signal(33, SIG_IGN);
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  const auto old_int = signal(SIGINT, SIG_IGN);
  const int leaked = open("/dev/null", O_RDONLY);  // without close-on-exec
  auto other = Child::spawn(shell("cat"));         // its pipes stay open meanwhile
  ASSERT_TRUE(other.ok());

  SpawnRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", "grep -E '^Sig(Blk|Ign):' /proc/self/status; ls /proc/self/fd"};
  request.gated = true;
  auto child = Child::spawn(request);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->release().ok());
  auto captured = child->communicate({});

  // All signal settings are put back before the result is checked, so a failed check does not
  // leave SIGINT ignored or SIGUSR1 blocked.
  close(leaked);
  signal(SIGINT, old_int);
  set_reserved_signal(32, SIG_DFL);
  set_reserved_signal(33, SIG_DFL);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_TRUE(captured.ok());
  // ls lists its own descriptor of the folder as 3.
  EXPECT_EQ(captured->out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n0\n1\n2\n3\n");
}

TEST(Process, CommunicateMovesMoreThanAPipeHoldsBothWays) {
  // 1 MiB is far more than a pipe buffers. `cat` writes while it reads, so sending all the input
  // before reading any output would leave both sides waiting for each other.
  std::string input(1 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 97) input[i] = '\n';
  const CapturedRun captured = run(shell("cat; echo done >&2"), input);
  EXPECT_EQ(captured.out, input);
  EXPECT_EQ(captured.err, "done\n");
}

TEST(Process, WritingToAChildThatIsGoneFailsInsteadOfEndingTheProgram) {
  SpawnRequest request = shell("exec 0<&-; exit 0");
  auto child = Child::spawn(request);
  ASSERT_TRUE(child.ok());
  // The reader is surely gone before the first write. That write raises SIGPIPE, which would by
  // default end this program, so the error has to come back as a status.
  child->wait();
  auto captured = child->communicate(std::string(1 << 20, 'x'));
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(captured.error(), "Broken pipe");
}

TEST(Process, AnEndedChildStaysUnreapedUntilItsLastHolderLetsGo) {
  auto child = Child::spawn(shell("exit 3"));
  ASSERT_TRUE(child.ok());
  // Noted down because the process is looked up by number after its `Child` is gone. An unreaped
  // process keeps its number, so 'Z' here cannot be a stranger.
  const pid_t pid = child->pid();
  EXPECT_EQ(child->wait(), 3);
  EXPECT_TRUE(child->has_exited());
  EXPECT_EQ(testing::state_of(pid), 'Z');
  EXPECT_EQ(child->wait(), 3);  // waiting again reads the same status
  {
    // Ownership moves without reaping. The end of the block destroys the new holder, and only then
    // does the process vanish, shown as '-'.
    Child moved = std::move(*child);
    EXPECT_EQ(testing::state_of(pid), 'Z');
  }
  EXPECT_EQ(testing::state_of(pid), '-');
}

TEST(Process, LettingGoOfARunningGroupEndsAllOfIt) {
  SpawnRequest request = shell("sleep 1000 & wait");
  request.new_group = true;
  request.stdout_mode = Stdio::null;
  auto child = Child::spawn(request);
  ASSERT_TRUE(child.ok());
  const pid_t pgid = child->pid();
  // Waits for both the shell and its background `sleep`; letting go earlier could miss the second
  // process.
  ASSERT_TRUE(testing::eventually([&] { return testing::group_states(pgid).size() == 2; }));
  *child = std::move(Child::spawn(shell("exit 0")).value());
  // The `sleep` is not this program's own child, so someone else reaps it. Members that are dead
  // but not yet reaped therefore count as ended.
  EXPECT_TRUE(testing::eventually([&] {
    return testing::group_states(pgid).empty() ||
           testing::all_members(pgid, [](char s) { return s == 'Z'; });
  }));
}

}  // namespace
}  // namespace qlx::platform
