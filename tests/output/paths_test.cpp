/*
 * Covers the helpers that clean, shorten, compare and delete paths. The name functions work on
 * text alone, so their cases are plain tables; RemovePath builds real folders and links. A
 * backslash is an ordinary character to file_stem_string but a separator to same_path.
 */
#include "output/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace qlx {
namespace {

TEST(SanitizeFileName, CleansTextForFileNames) {
  // Device names count in either case and by the part before the dot, so CON.pdf gains an
  // underscore while LPT10 and com0 do not. The last case is exactly 120 bytes long and ends up
  // with 121, so the underscore is added after the cut.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a:b?.  ", "a_b_"},
      {"...", "part"},
      {"", "part"},
      {".hidden", "_hidden"},
      {"lpt1", "lpt1_"},
      {"LPT10", "LPT10"},
      {"CON.pdf", "CON.pdf_"},
      {"com0", "com0"},
      {"a\tb\x7f", "a_b_"},
      {"x<>|*\"\\/y", "x_______y"},
      {"\u00A0 Résumé \u3000", "Résumé"},
      {std::string(130, 'a'), std::string(120, 'a')},
      {"nul." + std::string(116, 'x'), "nul." + std::string(116, 'x') + "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(FileStem, DropsOnlyTheLastExtension) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/d/scan.pdf", "scan"},
      {"/d/a.b.pdf", "a.b"},
      {"/d/.hidden", ".hidden"},
      {"/d/noext", "noext"},
      {"/d/", "d"},
      {"", ""},
      {"/d/bad\xff.pdf", "bad\uFFFD"},
      {"/d/a\\b.pdf", "a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_stem_string(c.in), c.out) << c.in;
}

TEST(SamePath, ComparesComponentByComponent) {
  EXPECT_TRUE(same_path("/a/b/c.pdf", "/a//b\\c.pdf"));
  EXPECT_TRUE(same_path("/a/b/", "/a/b"));
  EXPECT_FALSE(same_path("/a/B", "/a/b"));
  EXPECT_FALSE(same_path("a/b", "/a/b"));
  // Claimed paths follow the same comparison: a doubled slash still matches, a different case does
  // not.
  ClaimedPaths claimed;
  claimed.add("/out/x.pdf");
  EXPECT_TRUE(claimed.contains("/out//x.pdf"));
  EXPECT_FALSE(claimed.contains("/out/X.pdf"));
}

TEST(FitStem, LeavesRoomForPartialAffixesAndConflictNumbers) {
  const std::string long_stem(300, 'e');
  const std::string fitted = fit_stem(long_stem, "pdf");
  // The longest decoration a name can get: a dot, the highest conflict number, the largest 64-bit
  // job id, the marker and the extension. That is 45 bytes around the stem.
  const std::string partial = "." + fitted + " (9999).18446744073709551615.qlx-partial.pdf";
  EXPECT_LE(partial.size(), kMaxFileNameBytes);
  EXPECT_EQ(fit_stem("short", "pdf"), "short");
  // Multi-byte characters are never cut in half.
  std::string accents;
  // Each é takes two bytes in UTF-8, so an odd size would mean that one was cut in half.
  for (int i = 0; i < 200; ++i) accents += "é";
  EXPECT_EQ(fit_stem(accents, "pdf").size() % 2, 0u);
}

TEST(RemovePath, NeverFollowsLinks) {
  testing::TempDir dir;
  const std::string target = dir.write("keep/inside.txt");
  const std::string folder_link = dir.str("link-to-folder");
  ASSERT_EQ(::symlink(dir.str("keep").c_str(), folder_link.c_str()), 0);
  remove_path(folder_link);
  EXPECT_FALSE(path_exists(folder_link));
  EXPECT_TRUE(path_exists(target));

  dir.write("gone/a/b.txt");
  // A link deeper inside a removed tree is the harder case: the link has to go with the tree while
  // the folder it points to keeps its file.
  ASSERT_EQ(::symlink(dir.str("keep").c_str(), dir.str("gone/a/inner-link").c_str()), 0);
  remove_path(dir.str("gone"));
  EXPECT_FALSE(path_exists(dir.str("gone")));
  EXPECT_TRUE(path_exists(target));

  dir.write("slash/inside.txt");
  remove_path(dir.str("slash") + "/");  // a folder named with a trailing separator
  EXPECT_FALSE(path_exists(dir.str("slash")));

  remove_path(dir.str("missing"));  // nothing there: nothing happens
}

}  // namespace
}  // namespace qlx
