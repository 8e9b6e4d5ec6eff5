/*
 * Checks the operations on the whole set of matters: creating, listing, summarizing, forgetting
 * and purging. Tests save matters with chosen ids and use times, sometimes add files that can't be
 * opened, and read the set back. The two listings treat trouble differently: list_matters fails as
 * a whole on one bad file, while commands::matters_list turns such files into damaged rows that
 * matter_forget can remove. An unreachable keychain fails both.
 */
#include "round_trip/matters.h"

#include <gtest/gtest.h>

#include "round_trip/commands.h"
#include "round_trip/matter_fixture.h"

namespace qlx {
namespace {

using testing::kTestService;
using Matters = testing::MatterTest;

// The same value as the fixture clock's start, so creation times can be compared exactly; the two
// must change together.
constexpr std::uint64_t kNow = 1'800'000'000'000;

// Saves a matter with the given use time and mapping, as a merge would leave it.
std::string save(MatterStore& store, std::string id, std::string name, std::uint64_t last_used,
                 Json mapping = Json::object()) {
  // The id is copied, not moved, because it is returned below. The check after it is an EXPECT,
  // since gtest's ASSERT macros work only in functions that return void.
  Matter m{id, std::move(name), 1, last_used, std::move(mapping)};
  EXPECT_TRUE(encode_matter(store, m).ok());
  return id;
}

std::vector<std::string> names_of(const std::vector<MatterSummary>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.name);
  return names;
}

TEST_F(Matters, CreateTrimsTheNameAndStartsEmpty) {
  // Trimming covers tabs and the no-break space U+00A0 as well as plain spaces; the spaces inside
  // the name stay.
  auto created = create_matter(store(), " \t Smith v Jones\u00A0 ");
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created->name, "Smith v Jones");
  EXPECT_EQ(created->id.size(), 16u);
  EXPECT_EQ(created->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(matter_summary_json(*created), (Json{{"id", created->id},
                                                 {"name", "Smith v Jones"},
                                                 {"created", kNow},
                                                 {"lastUsed", kNow},
                                                 {"kinds", Json::object()},
                                                 {"files", 0}}));
  auto loaded = load_matter(store(), created->id);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->mapping,
            (Json{{"version", 1}, {"matter", "Smith v Jones"}, {"entries", Json::array()}}));

  // The ideographic space U+3000 is trimmed too, so nothing is left and the name is refused.
  EXPECT_EQ(create_matter(store(), " \t\u3000").error(), "Name the matter");
  // Names need not be unique, as each matter gets its own id.
  EXPECT_NE(create_matter(store(), "Same")->id, create_matter(store(), "Same")->id);
}

TEST_F(Matters, ListIsMostRecentlyUsedFirstThenByName) {
  save(store(), "aaaaaaaaaaaaaaa1", "alpha", 10);
  save(store(), "aaaaaaaaaaaaaaa2", "Beta", 10);
  save(store(), "aaaaaaaaaaaaaaa3", "Abc", 10);
  save(store(), "aaaaaaaaaaaaaaa4", "Ab", 10);
  save(store(), "aaaaaaaaaaaaaaa5", "zulu", 20);
  // None of these is a matter file.
  put_bytes(keys_ / "notes.bin", "x");
  // These files must come after the saves: a name ending in .bin stops a key from being made, and
  // here the first save has already made it. The listing passes over them because the part before
  // .bin isn't sixteen hexadecimal digits.
  put_bytes(keys_ / "1234.bin", "x");
  put_bytes(keys_ / ".aaaaaaaaaaaaaaa6.tmp", "x");
  std::filesystem::create_directories(keys_ / "aaaaaaaaaaaaaaa7.bin.old");
  auto listed = list_matters(store());
  ASSERT_TRUE(listed.ok()) << listed.error();
  // With a use time of 20 zulu leads, and the four at 10 go by byte order: Ab comes before the
  // longer Abc, and the capital B of Beta (0x42) before the small a of alpha (0x61).
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"zulu", "Ab", "Abc", "Beta", "alpha"}));
}

TEST_F(Matters, SummaryCountsKindsAndDistinctFiles) {
  const Json entries = Json::array(
      {Json{{"code", "Client_A"}, {"kind", "Client"}, {"files", {{"a.pdf", 1}, {"b.pdf", 2}}}},
       Json{{"code", "Client_B"}, {"kind", "Client"}, {"files", {{"b.pdf", 1}}}},
       Json{{"code", "Phone_1"}, {"kind", 3}, {"files", {{"c.pdf", 1}}}}, Json("stray"),
       Json{{"code", "Phone_2"}, {"files", Json::array({"d.pdf"})}}});
  const Matter m{"0123456789abcdef", "n", 1, 2, Json{{"version", 1}, {"entries", entries}}};
  const MatterSummary summary = summarize_matter(m);
  // The numeric kind, the stray string and the entry without a kind each count as other, which
  // makes 3.
  EXPECT_EQ(summary.kinds, (std::map<std::string, std::uint64_t>{{"Client", 2}, {"other", 3}}));
  // b.pdf is named by two entries but counts once, giving a, b and c. The files array of Phone_2
  // isn't an object, so d.pdf is left out.
  EXPECT_EQ(summary.files, 3u);
  // A mapping without an entries array gives an empty summary, not an error.
  for (const Json& mapping : {Json(nullptr), Json{{"entries", Json::object()}}, Json::array()}) {
    const MatterSummary empty = summarize_matter(Matter{"x", "n", 1, 2, mapping});
    EXPECT_TRUE(empty.kinds.empty());
    EXPECT_EQ(empty.files, 0u);
  }
}

TEST_F(Matters, AnEmptyOrMissingKeyFolderListsNothingWithoutTheKeychain) {
  EXPECT_TRUE(list_matters(store())->empty());
  std::filesystem::create_directories(keys_);
  EXPECT_TRUE(list_matters(store())->empty());
  // The key is asked for only when there is a matter file to open, so an empty list works without
  // the keychain.
  EXPECT_EQ(keychain_->calls(), 0);
}

TEST_F(Matters, OneDamagedFileFailsTheListingAndStopsThePurge) {
  save(store(), "aaaaaaaaaaaaaaa1", "old", 1);
  put_bytes(keys_ / "bbbbbbbbbbbbbbbb.bin", "QLXK1 not sealed at all, just text");
  EXPECT_EQ(list_matters(store()).error(), kMatterDamaged);
  // The matter "old" was last used at 1 and would be deleted by its age, but one file that can't
  // be opened keeps the purge from deleting anything.
  EXPECT_EQ(purge_stale_matters(store()), 0u);
  EXPECT_TRUE(std::filesystem::exists(file_of("aaaaaaaaaaaaaaa1")));

  std::filesystem::remove(keys_ / "bbbbbbbbbbbbbbbb.bin");
  // A folder with a matter's name isn't skipped: the attempt to read it fails, and the system's
  // own error text comes through.
  std::filesystem::create_directories(keys_ / "cccccccccccccccc.bin");
  auto listed = list_matters(store());
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "Is a directory");
}

TEST_F(Matters, TheCommandShowsUnopenableFilesAsDamagedRowsAfterTheOthers) {
  save(store(), "aaaaaaaaaaaaaaa1", "Kept", 5);
  // Written before the b file, yet expected after it: damaged rows are ordered by id.
  put_bytes(keys_ / "cccccccccccccccc.bin", "garbage");
  put_bytes(keys_ / "bbbbbbbbbbbbbbbb.bin", "QLXK1" + std::string(40, 'x'));
  auto rows = commands::matters_list(store());
  ASSERT_TRUE(rows.ok()) << rows.error();
  // A damaged row has all the fields of a normal one, zeroed or empty, plus a flag that normal
  // rows leave out altogether.
  const auto damaged = [](const char* id) {
    return Json{{"id", id},       {"name", "Damaged matter"}, {"created", 0},
                {"lastUsed", 0},  {"kinds", Json::object()},  {"files", 0},
                {"damaged", true}};
  };
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0]["name"], "Kept");
  EXPECT_FALSE((*rows)[0].contains("damaged"));
  EXPECT_EQ((*rows)[1], damaged("bbbbbbbbbbbbbbbb"));
  EXPECT_EQ((*rows)[2], damaged("cccccccccccccccc"));

  // Forgetting them is what the rows are for.
  EXPECT_TRUE(commands::matter_forget(store(), "bbbbbbbbbbbbbbbb").ok());
  EXPECT_TRUE(commands::matter_forget(store(), "cccccccccccccccc").ok());
  EXPECT_EQ(commands::matters_list(store())->size(), 1u);
}

TEST_F(Matters, WithTheKeyGoneEveryFileIsADamagedRowAndCanBeForgotten) {
  save(store(), "aaaaaaaaaaaaaaa1", "One", 5);
  save(store(), "aaaaaaaaaaaaaaa2", "Two", 6);
  keychain_->erase(kTestService, kRoundTripKeyAccount);
  restart();
  EXPECT_EQ(list_matters(store()).error(), kMatterKeyMissing);
  auto rows = commands::matters_list(store());
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  // Two was used later than One, but without the key the use times can't be read, so the rows go
  // by id.
  EXPECT_EQ((*rows)[0]["id"], "aaaaaaaaaaaaaaa1");
  EXPECT_EQ((*rows)[1]["damaged"], true);

  // Forgetting doesn't open the file, so it works without the key.
  for (const auto& row : *rows)
    ASSERT_TRUE(commands::matter_forget(store(), row["id"].get<std::string>()).ok());
  // With no matter files left, a new key is made and matters work again.
  auto created = commands::matter_create(store(), "Fresh");
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(commands::matters_list(store())->size(), 1u);
}

TEST_F(Matters, AnUnreachableKeychainFailsTheCommandInsteadOfOfferingToForget) {
  save(store(), "aaaaaaaaaaaaaaa1", "One", 5);
  // Without the restart the cached key would still open the file and the listing would succeed.
  restart();
  keychain_->set_unavailable("locked");
  EXPECT_EQ(commands::matters_list(store()).error(), "The system keychain isn't available: locked");
}

TEST_F(Matters, ForgetDeletesOnlyTheFileAndTwiceIsFine) {
  auto created = commands::matter_create(store(), "Gone");
  ASSERT_TRUE(created.ok());
  const std::string id = (*created)["id"].get<std::string>();
  const auto key = keychain_->get(kTestService, kRoundTripKeyAccount);
  EXPECT_EQ(*commands::matter_forget(store(), id), Json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(file_of(id)));
  EXPECT_EQ(*commands::matter_forget(store(), id), Json(nullptr));
  // The key stays in the keychain, since one key seals all the matters of a store.
  EXPECT_EQ(keychain_->get(kTestService, kRoundTripKeyAccount), key);
  EXPECT_EQ(load_matter(store(), id).error(), kMatterGone);
  EXPECT_EQ(commands::matter_forget(store(), "not-an-id").error(), kUnknownMatter);

  // A link named like a matter is removed itself; what it points to stays.
  put_bytes(root_ / "precious.txt", "keep me");
  std::filesystem::create_symlink(root_ / "precious.txt", file_of("dddddddddddddddd"));
  EXPECT_TRUE(delete_matter(store(), "dddddddddddddddd").ok());
  EXPECT_TRUE(std::filesystem::exists(root_ / "precious.txt"));
}

TEST_F(Matters, PurgeDeletesWhatWasUnusedForMoreThanNinetyDays) {
  // Only an age of more than ninety days counts as stale: a matter exactly at the threshold stays,
  // while the one a millisecond older and the one at 0 go, which gives the 2 below.
  const std::uint64_t threshold = kNow - kStaleMatterAgeMs;
  save(store(), "aaaaaaaaaaaaaaa1", "exactly ninety days", threshold);
  save(store(), "aaaaaaaaaaaaaaa2", "a millisecond older", threshold - 1);
  save(store(), "aaaaaaaaaaaaaaa3", "long ago", 0);
  save(store(), "aaaaaaaaaaaaaaa4", "today", kNow);
  EXPECT_EQ(purge_stale_matters(store()), 2u);
  EXPECT_EQ(names_of(*list_matters(store())),
            (std::vector<std::string>{"today", "exactly ninety days"}));

  // A clock near 1970 deletes nothing.
  clock_.set(1000);
  // The time is now smaller than the ninety days themselves. Subtracting them in unsigned
  // arithmetic would wrap around to a huge threshold and make both remaining matters look stale.
  EXPECT_EQ(purge_stale_matters(store()), 0u);
  EXPECT_EQ(list_matters(store())->size(), 2u);
}

}  // namespace
}  // namespace qlx
