/*
 * Drives real processes through the worker registry and judges pausing, resuming, killing and
 * letting go by the states the process groups end up in. Shell scripts and a forking tool stand in
 * for the worker, and RecordingGroups passes signals on while noting them, so a test can also tell
 * that none was sent. A typical run spawns a gated child, registers it, pauses or kills it, and
 * unregisters it last, which reaps it. Signals take effect a moment after they are sent, so most
 * states are polled with eventually(). The StartWorker tests go through start_worker() instead and
 * also follow the worker's temporary folder.
 */
#include "runtime/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace qlx {
namespace {

using testing::all_members;
using testing::eventually;
using testing::group_states;

// Counts what the registry sends, and sends it.
class RecordingGroups final : public platform::ProcessGroups {
 public:
  // The signal is noted before it is sent, so count() gives attempts, including one the system
  // refused.
  bool signal_group(pid_t pgid, int signal) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(signal);
    return platform::system_process_groups().signal_group(pgid, signal);
  }
  int count(int signal) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(sent_.begin(), sent_.end(), signal));
  }

 private:
  std::mutex mutex_;
  std::vector<int> sent_;
};

// A zombie counts as stopped because it can run no more and never turns to 'T'. fork_loop_tool
// keeps killing its oldest child, so a pause can catch one that is dead but not yet reaped.
bool stopped(char state) {
  return state == 'T' || state == 'Z';
}
// Anything but 'T' will do: a continued sleep shows as sleeping, not as running.
bool running(char state) {
  return state != 'T';
}
bool ended(char state) {
  return state == 'Z';
}
// An empty group is accepted outright, so the answer does not depend on what all_members() says of
// no members. Zombies count as ended, since the leader stays one until it is unregistered.
bool group_ended(pid_t pgid) {
  return group_states(pgid).empty() || all_members(pgid, ended);
}

class WorkerProcess : public ::testing::Test {
 protected:
  // A fake worker as the engine starts one: leading its own group, held at the gate until it is
  // registered.
  platform::Child start(std::filesystem::path program, std::vector<std::string> args) {
    platform::SpawnRequest request;
    request.program = std::move(program);
    request.args = std::move(args);
    request.stdin_mode = request.stdout_mode = request.stderr_mode = platform::Stdio::null;
    request.new_group = true;
    request.gated = true;
    auto child = platform::Child::spawn(request);
    EXPECT_TRUE(child.ok()) << child.error();
    // Nothing after this opens the gate, so registering is also what lets the program run. These
    // are EXPECTs because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(registry.register_worker(*child).ok());
    return std::move(child).value();
  }
  platform::Child start_shell(std::string script) { return start("/bin/sh", {"-c", script}); }

  // Declared before the registry, which is built on it, and therefore destroyed after it.
  RecordingGroups groups;
  WorkerRegistry registry{groups};
};

TEST_F(WorkerProcess, PausingStopsTheWorkerAndItsChildAndResumingContinuesBoth) {
  platform::Child worker = start_shell("sleep 1000 & wait");
  const auto pid = static_cast<std::uint32_t>(worker.pid());
  // Two members are the shell and its sleep. Pausing before the fork would test the shell alone.
  ASSERT_TRUE(eventually([&] { return group_states(worker.pid()).size() == 2; }));

  EXPECT_TRUE(registry.suspend_worker(pid));
  EXPECT_TRUE(eventually([&] { return all_members(worker.pid(), stopped); }));
  registry.resume_worker(pid);
  EXPECT_TRUE(eventually([&] { return all_members(worker.pid(), running); }));

  registry.kill_worker(pid);
  EXPECT_TRUE(eventually([&] { return group_ended(worker.pid()); }));
  EXPECT_EQ(worker.wait(), std::nullopt);  // ended by a signal: no exit code
  registry.unregister_worker(pid);
}

TEST_F(WorkerProcess, AChildForkedWhileTheGroupIsBeingStoppedIsStoppedToo) {
  platform::Child worker = start(QLX_BINARY_DIR "/fork_loop_tool", {});
  const auto pid = static_cast<std::uint32_t>(worker.pid());
  // The tool holds about 16 children, so eight members show that it is well into its forking loop.
  ASSERT_TRUE(eventually([&] { return group_states(worker.pid()).size() >= 8; }));
  // Whether a fork falls between the signal and the stop is a matter of timing, so one round could
  // pass by luck.
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(registry.suspend_worker(pid));
    ASSERT_TRUE(eventually([&] { return all_members(worker.pid(), stopped); }))
        << "round " << round;
    registry.resume_worker(pid);
    // The leader does the forking, so it must be running again before the next pause can catch it
    // at work.
    ASSERT_TRUE(eventually([&] { return testing::state_of(worker.pid()) != 'T'; }));
  }
  registry.kill_worker(pid);
  EXPECT_TRUE(eventually([&] { return group_ended(worker.pid()); }));
  registry.unregister_worker(pid);
}

TEST_F(WorkerProcess, PausingAWorkerThatHasEndedAnswersFalseWithoutASignal) {
  platform::Child worker = start_shell("exit 3");
  const auto pid = static_cast<std::uint32_t>(worker.pid());
  EXPECT_EQ(worker.wait(), 3);
  EXPECT_EQ(testing::state_of(worker.pid()), 'Z');  // ended, not reaped
  // The unreaped zombie keeps its pid taken, so a signal could not have hit a stranger, yet the
  // pause must still report that there is nothing to stop.
  EXPECT_FALSE(registry.suspend_worker(pid));
  EXPECT_EQ(groups.count(SIGSTOP), 0);
  registry.unregister_worker(pid);
}

TEST_F(WorkerProcess, PausingTwiceSignalsOnceAndResumingTwiceContinuesOnce) {
  platform::Child worker = start_shell("sleep 1000");
  const auto pid = static_cast<std::uint32_t>(worker.pid());
  EXPECT_TRUE(registry.suspend_worker(pid));
  // True says that the worker is paused, not that this call sent a signal.
  EXPECT_TRUE(registry.suspend_worker(pid));
  EXPECT_EQ(groups.count(SIGSTOP), 1);
  registry.resume_worker(pid);
  registry.resume_worker(pid);
  EXPECT_EQ(groups.count(SIGCONT), 1);
  registry.unregister_worker(pid);
}

TEST_F(WorkerProcess, UnregisteringEndsWhatTheWorkerLeftBehindAndOnlyThenLetsItBeReaped) {
  platform::Child worker = start_shell("sleep 1000 & exit 0");
  const pid_t pid = worker.pid();
  EXPECT_EQ(worker.wait(), 0);
  // Waits for the mixed state the test needs: the leader is dead and its sleep is still alive in
  // the group.
  ASSERT_TRUE(eventually([&] {
    const auto members = group_states(pid);
    return members.size() == 2 && members.at(pid) == 'Z';
  }));
  // The worker task lets go of its process first; the registry still holds it.
  { platform::Child gone = std::move(worker); }
  EXPECT_EQ(testing::state_of(pid), 'Z');

  registry.unregister_worker(static_cast<std::uint32_t>(pid));
  // The sleep may linger as a zombie until whoever adopted it reaps it, which group_ended()
  // allows. The leader is held to more below: its pid must be gone.
  EXPECT_TRUE(eventually([&] { return group_ended(pid); }));
  EXPECT_EQ(testing::state_of(pid), '-');  // reaped
}

TEST_F(WorkerProcess, RegisteringAgainUnderTheSamePidReplacesTheEntry) {
  platform::Child worker = start_shell("sleep 1000");
  const auto pid = static_cast<std::uint32_t>(worker.pid());
  ASSERT_TRUE(registry.suspend_worker(pid));
  ASSERT_TRUE(registry.register_worker(worker).ok());
  // The new entry has stopped nothing, so there is nothing to continue, and a pause signals again.
  registry.resume_worker(pid);
  EXPECT_EQ(groups.count(SIGCONT), 0);
  EXPECT_TRUE(registry.suspend_worker(pid));
  EXPECT_EQ(groups.count(SIGSTOP), 2);
  // The worker is still stopped here. SIGKILL ends a stopped process without a SIGCONT first.
  registry.kill_worker(pid);
  EXPECT_TRUE(eventually([&] { return group_ended(worker.pid()); }));
  registry.unregister_worker(pid);
}

TEST_F(WorkerProcess, APidThatIsNotRegisteredIsNeverSignalled) {
  platform::SpawnRequest request;
  request.program = "/bin/sleep";
  request.args = {"1000"};
  request.new_group = true;
  auto stranger = platform::Child::spawn(request);
  ASSERT_TRUE(stranger.ok());
  const auto pid = static_cast<std::uint32_t>(stranger->pid());
  EXPECT_FALSE(registry.suspend_worker(pid));
  registry.resume_worker(pid);
  registry.kill_worker(pid);
  registry.unregister_worker(pid);
  // Counts cannot be negative, so a sum of 0 means that none of the three signals was sent.
  EXPECT_EQ(groups.count(SIGSTOP) + groups.count(SIGCONT) + groups.count(SIGKILL), 0);
  EXPECT_FALSE(stranger->has_exited());
}

TEST_F(WorkerProcess, ARegistryThatEndsTakesItsWorkersWithIt) {
  pid_t pgid;
  {
    // Lives in the inner block so that its destructor runs before the last check. The Child is
    // given up earlier, which leaves the registry as the one to end the group.
    WorkerRegistry own;
    platform::SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "sleep 1000 & wait"};
    request.stdout_mode = platform::Stdio::null;
    request.new_group = true;
    request.gated = true;
    auto worker = platform::Child::spawn(request);
    ASSERT_TRUE(worker.ok());
    ASSERT_TRUE(own.register_worker(*worker).ok());
    pgid = worker->pid();
    ASSERT_TRUE(eventually([&] { return group_states(pgid).size() == 2; }));
    { platform::Child gone = std::move(*worker); }
    EXPECT_EQ(group_states(pgid).size(), 2u);  // the registry still holds the worker
  }
  EXPECT_TRUE(eventually([&] { return group_ended(pgid); }));
}

class StartWorker : public ::testing::Test {
 protected:
  // The script goes to the same path on each call, so a later call also changes what an earlier
  // configuration would run. The interpreter is replaced last, after build_worker_config() has
  // filled in the rest.
  WorkerConfig config_with(std::filesystem::path python, const std::string& script) {
    dir_.write("worker/qlx_worker.py", script);
    WorkerConfig config = build_worker_config(dir_.path(), dir_.path() / "worker");
    config.python = std::move(python);
    return config;
  }

  testing::TempDir dir_;
  RecordingGroups groups;
  WorkerRegistry registry{groups};
};

TEST_F(StartWorker, RunsTheWorkerScriptInItsOwnGroupWithTheConfigsEnvironment) {
  // Planted in the test's own environment to show that it does not reach the worker.
  setenv("PYTHONPATH", "/somewhere", 1);
  // /bin/sh stands in for the interpreter: it runs the script with "-" as its argument.
  const WorkerConfig config = config_with(
      "/bin/sh", "echo \"$1\"; cut -d' ' -f5 /proc/$$/stat; echo $$; env | sort; exit 0\n");
  auto worker = start_worker(config, "OCR", registry);
  unsetenv("PYTHONPATH");
  ASSERT_TRUE(worker.ok()) << worker.error();
  auto captured = worker->communicate({});
  ASSERT_TRUE(captured.ok());
  // The script runs in the group the started process made, as that process's child.
  const std::string pid = std::to_string(worker->pid());
  // The first line is the script's argument and the second is field 5 of its stat entry, the
  // process group. A worker with pid 4711 must print "-" and then 4711.
  EXPECT_EQ(captured->out.rfind("-\n" + pid + "\n", 0), 0u) << captured->out;
  EXPECT_EQ(captured->out.find("PYTHONPATH="), std::string::npos);
  // The line ends on both sides make it a whole-line match, so neither a longer name nor a longer
  // value passes. The script prints its pid before env, so even the first variable has a line end
  // before it.
  for (const auto& [name, value] : config.env) {
    EXPECT_NE(captured->out.find("\n" + name + "=" + value + "\n"), std::string::npos) << name;
  }
  EXPECT_FALSE(registry.suspend_worker(static_cast<std::uint32_t>(worker->pid())));
  registry.unregister_worker(static_cast<std::uint32_t>(worker->pid()));
}

// How a worker's run ends, as the engine ends it: stop, cancel and stall kill the worker and
// then let go of it; shutdown does the same for every worker; the program's exit ends whatever is
// still registered; a worker may also end by itself.
enum class Ending { killed, ends_by_itself, program_exits };

TEST_F(StartWorker, EverythingTheWorkerStartedEndsWithItAndItsTemporaryFolderGoes) {
  const struct {
    const char* what;
    Ending ending;
  } cases[] = {
      {"stop, cancel, stall or shutdown", Ending::killed},
      {"the worker ends by itself", Ending::ends_by_itself},
      {"the program exits", Ending::program_exits},
  };
  for (const auto& c : cases) {
    testing::TempDir run;
    // A non-interactive shell starts the background job inside its own group, so setsid need not
    // fork and $! is the pid of the sleep itself.
    const std::string pid_file = run.str("escaped.pid");
    const std::string tmp_file = run.str("tmpdir");
    // A child that leaves the worker's group and session, and a file in the worker's TMPDIR.
    const WorkerConfig config = config_with(
        "/bin/sh", "echo x >\"$TMPDIR/page.png\"; echo \"$TMPDIR\" >'" + tmp_file +
                       "'\nsetsid sleep 60 </dev/null >/dev/null 2>&1 & echo $! >'" + pid_file +
                       "'\n" + (c.ending == Ending::ends_by_itself ? "exit 3\n" : "wait\n"));
    // An optional, so that the program_exits case can destroy the registry halfway through the
    // round.
    std::optional<WorkerRegistry> own(std::in_place, groups);
    auto worker = start_worker(config, "OCR", *own, run.path());
    ASSERT_TRUE(worker.ok()) << worker.error();
    const auto pid = static_cast<std::uint32_t>(worker->pid());
    // The script writes this file after the one with TMPDIR, so once the pid is there the folder's
    // name can be read too.
    const pid_t escaped = testing::pid_written_to(pid_file);
    ASSERT_GT(escaped, 0) << c.what;
    const std::string folder = testing::first_line_of(tmp_file);
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), worker_folders_root(run.path()))
        << c.what;

    switch (c.ending) {
      case Ending::killed:
        own->kill_worker(pid);
        EXPECT_EQ(worker->wait(), std::nullopt) << c.what;
        own->unregister_worker(pid);
        break;
      case Ending::ends_by_itself:
        EXPECT_EQ(worker->wait(), 3) << c.what;
        own->unregister_worker(pid);
        break;
      case Ending::program_exits:
        // No kill, wait or unregister comes first: the destructor has to do all the ending.
        own.reset();
        break;
    }
    { platform::Child gone = std::move(*worker); }
    // setsid took this process out of the group, so a signal to the group cannot reach it.
    EXPECT_TRUE(eventually([&] { return testing::state_of(escaped) == '-'; })) << c.what;
    // Checked once, not polled: the folder must be gone by the time the escaped process is.
    EXPECT_FALSE(std::filesystem::exists(folder)) << c.what;
    if (testing::state_of(escaped) != '-') ::kill(escaped, SIGKILL);
  }
}

TEST(WorkerFolders, StartUpRemovesOnlyWhatNoWorkerHoldsAndFollowsNoLink) {
  testing::TempDir dir;
  const std::filesystem::path root = worker_folders_root(dir.path());
  std::filesystem::create_directories(root);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  dir.write("precious/keep.pdf", "precious");
  // Names given to write() are relative to dir and root lies directly in it, so root's last part
  // is enough.
  const std::string held = dir.write(root.filename().string() + "/job-held/page.png");
  const std::string left = dir.write(root.filename().string() + "/job-left/sub/page.png");
  std::filesystem::create_directory_symlink(dir.path() / "precious", root / "job-link");
  dir.write(root.filename().string() + "/other/page.png");
  // An flock belongs to the open file description, so it also conflicts with a second open of the
  // folder in this same process. That lets the test play the running worker.
  const int lock = ::open((root / "job-held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  remove_abandoned_worker_folders(dir.path());
  EXPECT_TRUE(std::filesystem::exists(held)) << "a running worker's folder stays";
  EXPECT_FALSE(std::filesystem::exists(root / "job-left"));
  // Looks at the link itself. A plain exists() follows it and would also report false for a link
  // left behind whose target had been deleted.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "job-link")));
  EXPECT_EQ(testing::read_file(dir.str("precious/keep.pdf")), "precious");
  EXPECT_TRUE(std::filesystem::exists(root / "other")) << "not a worker's folder";
  ::close(lock);
  // Closing the descriptor released the lock, so the folder that was just spared now counts as
  // abandoned.
  remove_abandoned_worker_folders(dir.path());
  EXPECT_FALSE(std::filesystem::exists(root / "job-held"));
}

TEST_F(StartWorker, AnInterpreterThatCannotRunEndsAsTheJobsMessage) {
  // The script exists but the interpreter's path does not, so the failure comes from starting the
  // program. It must come back as start_worker()'s error, with the given job name in the text.
  const WorkerConfig config = config_with(dir_.path() / "python" / "bin" / "python3", "");
  auto worker = start_worker(config, "OCR", registry);
  ASSERT_FALSE(worker.ok());
  EXPECT_EQ(worker.error(), "Could not start the OCR worker: No such file or directory");

  // A folder used as the program exists but cannot be executed, which the system reports as a
  // permission error.
  auto folder = start_worker(config_with(dir_.path(), ""), "compression", registry);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Could not start the compression worker: Permission denied");
}

}  // namespace
}  // namespace qlx
