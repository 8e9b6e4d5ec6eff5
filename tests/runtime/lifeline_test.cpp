#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace qlx {
namespace {

using testing::eventually;
using testing::group_states;

// Only processes that have ended but wait to be reaped (by whoever adopted them) are left.
bool group_gone(pid_t pgid) {
  for (const auto& [pid, state] : group_states(pgid)) {
    if (state != 'Z' && state != 'X') return false;
  }
  return true;
}

// Starts the tool that starts a worker as the engines do; `first_line` is the first line it
// prints, once it has started the worker.
Result<platform::Child> start_lifeline_tool(std::vector<std::string> args,
                                            std::string& first_line) {
  platform::SpawnRequest request;
  request.program = QLX_BINARY_DIR "/lifeline_tool";
  request.args = std::move(args);
  request.stdin_mode = platform::Stdio::null;
  request.stderr_mode = platform::Stdio::null;
  auto program = platform::Child::spawn(request);
  if (!program) return program;
  char c;
  while (::read(program->stdout_pipe().get(), &c, 1) == 1 && c != '\n') first_line += c;
  return program;
}

class Lifeline : public ::testing::TestWithParam<const char*> {};

TEST_P(Lifeline, AKilledProgramTakesItsWorkersAndWhatTheyStartedWithIt) {
  testing::TempDir dir;
  std::string line;
  auto program = start_lifeline_tool({dir.str("worker.sh"), GetParam()}, line);
  ASSERT_TRUE(program) << program.error();
  const pid_t worker_group = std::stoi(line);
  ASSERT_GE(group_states(worker_group).size(), 2u) << "worker and its child";

  ::kill(program->pid(), SIGKILL);
  EXPECT_TRUE(eventually([&] { return group_gone(worker_group); }, std::chrono::seconds(2)));
  ::kill(-worker_group, SIGKILL);  // whatever the test failed to see end
}

INSTANTIATE_TEST_SUITE_P(RunningOrPaused, Lifeline, ::testing::Values("run", "pause"));

TEST(LifelineOfAKeptWorker, AKilledProgramTakesWhatLeftTheGroupAndTheWorkersFolderWithIt) {
  testing::TempDir dir;
  std::string line;
  auto program = start_lifeline_tool({dir.str("worker.sh"), "setsid", dir.str()}, line);
  ASSERT_TRUE(program) << program.error();
  ASSERT_FALSE(line.empty());
  const pid_t escaped = testing::pid_written_to(dir.str("worker.sh.pid"));
  ASSERT_GT(escaped, 0);
  const std::string work_folder = testing::first_line_of(dir.str("worker.sh.tmp"));
  ASSERT_TRUE(std::filesystem::is_directory(work_folder)) << work_folder;

  ::kill(program->pid(), SIGKILL);
  EXPECT_TRUE(eventually([&] { return testing::state_of(escaped) == '-'; }));
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(work_folder); }));
  if (testing::state_of(escaped) != '-') ::kill(escaped, SIGKILL);
}

}  // namespace
}  // namespace qlx
