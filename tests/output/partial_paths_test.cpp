/*
 * Checks how the temporary paths of an OutputPlan are worked out, without creating a file.
 * partial_paths lists what a plan may leave behind, in a fixed order, while hidden_original_path
 * and original_of_hidden convert between an original and its hidden name. That way back loses
 * characters when a long name had to be shortened.
 */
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
  // Once a partial folder is set it stands for the entries inside it, so two files become one
  // path; the scratch folder still follows.
  plan.partial_folder = "/o/.a.1.qlx-partial";
  EXPECT_EQ(partial_paths(plan), (Paths{"/o/.a.1.qlx-partial", "/tmp/s.qlx-partial"}));
  EXPECT_TRUE(partial_paths(OutputPlan{}).empty());
}

TEST(PartialPaths, AReplacedOriginalsHiddenNameIsOneOfThem) {
  OutputPlan plan;
  plan.entries = {{"/o/a.pdf", "/o/.a.1.qlx-partial.pdf", false}};
  // Replacing adds one more path at the end, derived from the final path because that is where the
  // original sits.
  plan.replace = true;
  plan.scratch = "/tmp/s.qlx-partial";
  EXPECT_EQ(partial_paths(plan), (Paths{"/o/.a.1.qlx-partial.pdf", "/tmp/s.qlx-partial",
                                        "/o/.a.pdf.qlx-partial.original"}));
}

TEST(PartialPaths, AHiddenNameLeadsBackToItsOriginal) {
  // The dot and the 21 bytes of ".qlx-partial.original" leave 233 of the 255 bytes for the
  // original name.
  const std::string longest(255, 'n');
  struct Case {
    std::string original;
    std::string hidden;
    std::string read_back;  // the original the name alone gives
  } cases[] = {
      {"/o/a.pdf", "/o/.a.pdf.qlx-partial.original", "/o/a.pdf"},
      {"a.pdf", ".a.pdf.qlx-partial.original", "a.pdf"},
      // Shortened to fit, so the name alone gives a shortened original.
      {"/o/" + longest, "/o/." + longest.substr(0, 233) + ".qlx-partial.original",
       "/o/" + longest.substr(0, 233)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hidden_original_path(c.original), c.hidden) << c.original;
    EXPECT_EQ(original_of_hidden(c.hidden), c.read_back) << c.original;
  }
  // None of these is a hidden original: the first two lack the ending, the third has no name
  // between dot and ending, and the last lacks the leading dot.
  for (const char* other : {"/o/.a.1.qlx-partial.pdf", "/o/a.pdf", "/o/.qlx-partial.original",
                            "/o/a.pdf.qlx-partial.original"}) {
    EXPECT_FALSE(original_of_hidden(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace qlx
