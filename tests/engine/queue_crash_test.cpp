// A program killed in the middle of saving its queue must leave a whole queue file behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "engine/queue_file.h"
#include "support/temp_dir.h"

extern char** environ;

namespace qlx {
namespace {

namespace fs = std::filesystem;

// Half a megabyte of queue: many writes per save, so the kills land in the middle of them.
constexpr int kJobs = 1000;
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 15;  // reading the file back is slow under the sanitizers
#else
constexpr int kRounds = 80;
#endif

// Starts the saving program and waits until its first save is on disk.
pid_t start_saver(const fs::path& queue_file) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string tool = std::string(QLX_BINARY_DIR) + "/queue_save_tool";
  const std::string jobs = std::to_string(kJobs);
  char* args[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(queue_file.c_str()),
                  const_cast<char*>(jobs.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, args, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string said;
  pollfd pfd{out[0], POLLIN, 0};
  while (pid > 0 && said.find("ready\n") == std::string::npos && ::poll(&pfd, 1, 30000) > 0) {
    char buffer[64];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (pid > 0 && said.find("ready\n") == std::string::npos) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST(QueueFileCrash, KilledWhileSavingLeavesAWholeQueueFile) {
  const testing::TempDir dir;
  const fs::path queue_file = dir.path() / "ocr-queue.json";
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);

  for (int round = 0; round < kRounds; ++round) {
    const pid_t pid = start_saver(queue_file);
    ASSERT_GT(pid, 0) << "the saving program did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving program stopped on its own";

    auto persisted = read_persisted(testing::read_file(queue_file.string()));
    ASSERT_TRUE(persisted) << "round " << round << ": " << persisted.error();
    ASSERT_EQ(persisted->jobs.size(), static_cast<std::size_t>(kJobs)) << "round " << round;
  }
}

}  // namespace
}  // namespace qlx
