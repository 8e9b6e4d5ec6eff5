#include "output/partial_paths.h"

#include <gtest/gtest.h>

namespace qlx {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(PartialPaths, EntriesOrThePartialFolderThenTheScratchFolder) {
  OutputPlan plan;
  plan.entries = {{"/o/a.pdf", "/o/.a.1.qlx-partial.pdf", false},
                  {"/o/a.txt", "/o/.a.1.qlx-partial.txt", true}};
  EXPECT_EQ(partial_paths(plan), (Paths{"/o/.a.1.qlx-partial.pdf", "/o/.a.1.qlx-partial.txt"}));
  plan.scratch = "/tmp/s.qlx-partial";
  EXPECT_EQ(partial_paths(plan),
            (Paths{"/o/.a.1.qlx-partial.pdf", "/o/.a.1.qlx-partial.txt", "/tmp/s.qlx-partial"}));
  plan.partial_folder = "/o/.a.1.qlx-partial";
  EXPECT_EQ(partial_paths(plan), (Paths{"/o/.a.1.qlx-partial", "/tmp/s.qlx-partial"}));
  EXPECT_TRUE(partial_paths(OutputPlan{}).empty());
}

}  // namespace
}  // namespace qlx
