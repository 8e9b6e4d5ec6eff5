#include "natord/natord.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qlx {
namespace {

namespace fs = std::filesystem;

int sign(std::strong_ordering o) {
  return o < 0 ? -1 : o > 0 ? 1 : 0;
}

TEST(NaturalOrder, OrdersNamesAsAPersonExpects) {
  // Each pair: the first comes before the second.
  struct Case {
    std::string_view before, after;
  } cases[] = {
      {"file2.pdf", "file10.pdf"},
      {"file10.pdf", "file100.pdf"},
      {"file1.pdf", "file01.pdf"},  // equal value: more leading zeros after
      {"file01.pdf", "file001.pdf"},
      {"file01.pdf", "file2.pdf"},  // the value decides before the zeros
      {"a1", "ab"},
      {"Scan.pdf", "scan.pdf"},  // letter case only breaks a tie
      {"scan1.pdf", "Scan2.pdf"},
      {"x01", "x1a"},  // fewer runs decides before the zeros
      {"photo1.pdf", "photo.pdf"},
      {"0", "00"},
      {"eb", "\u00C9a"},             // accents are kept: é sorts after e
      {"\u00C4rger", "\u00E4rger"},  // equal once lower-cased, then raw bytes
      {"i\u0307a", "\u0130b"},       // İ lower-cases to i + combining dot
      {"file10", "file\u0662"},      // only ASCII digits form digit runs: ٢ is text, not 2
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(natural_path_cmp(c.before, c.after)), -1) << c.before << " < " << c.after;
    EXPECT_EQ(sign(natural_path_cmp(c.after, c.before)), 1) << c.after << " > " << c.before;
  }
  EXPECT_EQ(sign(natural_path_cmp("/a/b.pdf", "/a/b.pdf")), 0);
  EXPECT_EQ(sign(natural_path_cmp("/a//b.pdf/", "/a/b.pdf")), 0);  // separators do not count
}

TEST(NaturalOrder, KeyIsTheFileNameOrThePathBelowTheBase) {
  EXPECT_EQ(sign(natural_path_cmp("/x/b.pdf", "/a/c.pdf")), -1);
  EXPECT_EQ(sign(natural_path_cmp("/x/b.pdf", "/a/c.pdf", fs::path("/"))), 1);
  // Equal file names fall back to the whole paths.
  EXPECT_EQ(sign(natural_path_cmp("/a/b.pdf", "/x/b.pdf")), -1);
  // Below the base, folders count: a2/z before a10/a.
  EXPECT_EQ(sign(natural_path_cmp("/in/a2/z.pdf", "/in/a10/a.pdf", fs::path("/in"))), -1);
  // A path outside the base is keyed by its file name alone.
  EXPECT_EQ(sign(natural_path_cmp("/other/b.pdf", "/in/c.pdf", fs::path("/in"))), -1);
  EXPECT_EQ(sign(natural_path_cmp("/other/b.pdf", "/in/a.pdf", fs::path("/in"))), 1);
  // Fewer components first when all common ones are equal.
  EXPECT_EQ(sign(natural_path_cmp("/in/a", "/in/a/b.pdf", fs::path("/in"))), -1);
  // The base itself has an empty key and comes first.
  EXPECT_EQ(sign(natural_path_cmp("/in", "/in/a.pdf", fs::path("/in"))), -1);
  // A path ending in ".." has no file name.
  EXPECT_EQ(sign(natural_path_cmp("/a/..", "/a/b")), -1);
}

TEST(NaturalOrder, NamesThatAreNotUtf8StillCompare) {
  EXPECT_EQ(sign(natural_path_cmp("/a/file2\xFF", "/a/file10\xFF")), -1);
  EXPECT_NE(sign(natural_path_cmp("/a/\xFE", "/a/\xFF")), 0);  // equal as text, told apart by bytes
}

struct Entry {
  std::string path;
  int tag;
};

std::vector<int> tags(const std::vector<Entry>& entries) {
  std::vector<int> out;
  for (const auto& e : entries) out.push_back(e.tag);
  return out;
}

TEST(NaturalOrder, SortByNameIsStable) {
  std::vector<Entry> entries = {
      {"/a/file10.pdf", 1}, {"/b/file2.pdf", 2}, {"/a/file2.pdf", 3}, {"/a/file2.pdf", 4}};
  sort_by_name_then_path(std::span(entries), [](const Entry& e) { return e.path; });
  EXPECT_EQ(tags(entries), (std::vector<int>{3, 4, 2, 1}));
}

TEST(NaturalOrder, EntriesWithoutAPathGoLastInTheirOrder) {
  struct Group {
    std::optional<std::string> dir;
    int tag;
  };
  std::vector<Group> groups = {{std::nullopt, 1}, {"/x/b10", 2}, {std::nullopt, 3}, {"/y/b9", 4}};
  sort_paths_natural(
      std::span(groups), [](const Group& g) -> const auto& { return g.dir; });
  std::vector<int> order;
  for (const auto& g : groups) order.push_back(g.tag);
  EXPECT_EQ(order, (std::vector<int>{4, 2, 1, 3}));
}

class SortByModified : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qlx-natord-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(std::string_view name, std::time_t mtime) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "x";
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p;
  }

  fs::path dir_;
};

TEST_F(SortByModified, OldestFirstThenByName) {
  std::vector<Entry> entries = {
      {file("b10.pdf", 2000), 1}, {file("new.pdf", 3000), 2},
      {file("b9.pdf", 2000), 3},  {(dir_ / "gone.pdf").string(), 4},  // counts as 1970
      {file("old.pdf", 1000), 5}, {file("before1970.pdf", -100), 6}};
  sort_by_modified(std::span(entries), [](const Entry& e) { return e.path; });
  EXPECT_EQ(tags(entries), (std::vector<int>{6, 4, 5, 3, 1, 2}));
}

}  // namespace
}  // namespace qlx
