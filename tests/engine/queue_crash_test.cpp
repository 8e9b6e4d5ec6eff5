// A program killed in the middle of saving its queue must leave a whole queue file behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "engine/queue_file.h"
#include "platform/process.h"
#include "support/temp_dir.h"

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
std::optional<platform::Child> start_saver(const fs::path& queue_file) {
  platform::SpawnRequest request;
  request.program = std::string(QLX_BINARY_DIR) + "/queue_save_tool";
  request.args = {queue_file.string(), std::to_string(kJobs)};
  request.stdin_mode = platform::Stdio::null;
  request.stderr_mode = platform::Stdio::null;
  auto child = platform::Child::spawn(request);
  if (!child) return std::nullopt;
  std::string said;
  pollfd pfd{child->stdout_pipe().get(), POLLIN, 0};
  while (said.find("ready\n") == std::string::npos && ::poll(&pfd, 1, 30000) > 0) {
    char buffer[64];
    const ssize_t n = ::read(pfd.fd, buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  // A saver that never got ready is killed and reaped when its hold is dropped.
  if (said.find("ready\n") == std::string::npos) return std::nullopt;
  return std::move(*child);
}

TEST(QueueFileCrash, KilledWhileSavingLeavesAWholeQueueFile) {
  const testing::TempDir dir;
  const fs::path queue_file = dir.path() / "ocr-queue.json";
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);

  for (int round = 0; round < kRounds; ++round) {
    auto saver = start_saver(queue_file);
    ASSERT_TRUE(saver) << "the saving program did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(saver->pid(), SIGKILL);
    ASSERT_FALSE(saver->wait().has_value()) << "the saving program stopped on its own";

    auto persisted = read_persisted(testing::read_file(queue_file.string()));
    ASSERT_TRUE(persisted) << "round " << round << ": " << persisted.error();
    ASSERT_EQ(persisted->jobs.size(), static_cast<std::size_t>(kJobs)) << "round " << round;
  }
}

}  // namespace
}  // namespace qlx
