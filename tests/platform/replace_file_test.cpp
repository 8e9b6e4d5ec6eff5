/*
 * Tests `replace_file` by breaking it at every file system call in turn. A first run without
 * faults counts the calls; the tests then repeat the replacement once per position, each time in a
 * fresh folder, with either one failing call or a stop after that many calls.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace qlx {
namespace {

using testing::FaultyFileSystem;
using testing::read_file;
using testing::TempDir;

std::size_t calls_of_a_whole_replace() {
  TempDir dir;
  FaultyFileSystem counting;
  EXPECT_TRUE(platform::replace_file(counting, dir.str("f.tmp"), dir.write("f", "old"), "new"));
  return counting.calls();
}

TEST(ReplaceFile, EachFailingCallLeavesTheOldFileWholeAndNoTemporaryCopy) {
  const std::size_t total = calls_of_a_whole_replace();
  for (std::size_t n = 1; n <= total; ++n) {
    TempDir dir;
    const std::string target = dir.write("f", "old");
    FaultyFileSystem faulty;
    // Calls are counted from 1 while the log starts at 0, so the name of failing call 3 is
    // `log()[2]`.
    faulty.fail_call(n, ENOSPC);
    const Status replaced = platform::replace_file(faulty, dir.str("f.tmp"), target, "new");
    const std::string label = "call " + std::to_string(n) + " (" + faulty.log()[n - 1] + ")";
    if (replaced) {
      // Only the flush of the folder may fail once the file is in place.
      EXPECT_EQ(read_file(target), "new") << label;
    } else {
      EXPECT_EQ(read_file(target), "old") << label;
      EXPECT_NE(replaced.error().find("No space left on device"), std::string::npos) << label;
    }
    // A failed clean-up aside, no temporary copy is left.
    const bool cleanup_failed = faulty.log()[n - 1].starts_with("unlink");
    EXPECT_TRUE(cleanup_failed || !std::filesystem::exists(dir.str("f.tmp"))) << label;
  }
}

TEST(ReplaceFile, ACrashAtAnyMomentLeavesTheOldTextOrTheNew) {
  const std::size_t total = calls_of_a_whole_replace();
  // Starts at 0, a crash before the first call, and includes `total`, where every call went
  // through. The result is ignored, since a crashed program would never see it.
  for (std::size_t n = 0; n <= total; ++n) {
    TempDir dir;
    const std::string target = dir.write("f", "old");
    FaultyFileSystem crashing;
    crashing.stop_after(n);
    (void)platform::replace_file(crashing, dir.str("f.tmp"), target, "new");
    const std::string now = read_file(target);
    EXPECT_TRUE(now == "old" || now == "new") << "crash after call " << n << ": " << now;
  }
}

}  // namespace
}  // namespace qlx
