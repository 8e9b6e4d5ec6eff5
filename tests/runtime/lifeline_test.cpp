/*
 * Kills a program that has started a worker and checks that the worker's whole process group ends
 * soon after, once with the worker running and once with it paused. The group's id comes from the
 * line the program prints, so nothing is signalled before that line has been read.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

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

class Lifeline : public ::testing::TestWithParam<const char*> {};

TEST_P(Lifeline, AKilledProgramTakesItsWorkersAndWhatTheyStartedWithIt) {
  testing::TempDir dir;
  platform::SpawnRequest request;
  request.program = QLX_BINARY_DIR "/lifeline_tool";
  request.args = {dir.str("worker.sh"), GetParam()};
  request.stdin_mode = platform::Stdio::null;
  request.stderr_mode = platform::Stdio::null;
  auto program = platform::Child::spawn(request);
  ASSERT_TRUE(program) << program.error();

  // Read byte by byte up to the newline: the program keeps its output open, so reading to the end
  // of it would hang.
  std::string line;
  char c;
  while (::read(program->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
  const pid_t worker_group = std::stoi(line);
  // An empty group counts as gone, so without this the check below could pass with nothing
  // started.
  ASSERT_GE(group_states(worker_group).size(), 3u) << "worker, its child and the watcher";

  ::kill(program->pid(), SIGKILL);
  EXPECT_TRUE(eventually([&] { return group_gone(worker_group); }, std::chrono::seconds(2)));
  ::kill(-worker_group, SIGKILL);  // whatever the test failed to see end
}

INSTANTIATE_TEST_SUITE_P(RunningOrPaused, Lifeline, ::testing::Values("run", "pause"));

}  // namespace
}  // namespace qlx
