/*
 * Checks the way from codes in a text back to the values stored in a matter. find_codes reports
 * places and possible readings of codes, and restore_codes_in_text looks these up in a chosen
 * matter, or picks the best matching one if none is given, and returns the new text together with
 * its pieces. The Restore tests save their matters through the fixture's store before restoring.
 * The final test covers writing the restored text to a file.
 */
#include "round_trip/codes.h"

#include <gtest/gtest.h>

#include "round_trip/matter_fixture.h"

namespace qlx {
namespace {

// Each found code as "<candidates joined by />@start-end".
std::vector<std::string> found(std::string_view text) {
  // Start and end are byte offsets with the end not included. In "é Client_A’s" the é takes two
  // bytes and the space one, so the code lies at 3-11.
  std::vector<std::string> out;
  for (const CodeMatch& m : find_codes(text)) {
    std::string s;
    for (const auto& c : m.candidates) s += (s.empty() ? "" : "/") + c;
    out.push_back(s + "@" + std::to_string(m.start) + "-" + std::to_string(m.end));
  }
  return out;
}

using Found = std::vector<std::string>;

// With "_", "-" or "\" as separator the case is free, but after a plain space it must be exact:
// "client_a" is a code, "client a" is not. Digits may follow the name directly, letters may not. A
// number with a leading zero or with six digits is refused.
TEST(FindCodes, OnlyWithTheBoundariesAndSpellingsOfCodes) {
  struct Case {
    std::string_view text;
    // Candidates use the standard spelling, whatever the text had. A small s after capital letters
    // may be a plural, so "Client_As" gives Client_AS first and then Client_A; a capital S leaves
    // one reading.
    Found codes;
  } cases[] = {
      {"Client_A", {"Client_A@0-8"}},
      {"client_a", {"Client_A@0-8"}},
      {"Client-A", {"Client_A@0-8"}},
      {"Client\\A", {"Client_A@0-8"}},
      {"Client _A", {"Client_A@0-9"}},
      {"Client A", {"Client_A@0-8"}},
      {"Client a", {}},
      {"client A", {}},
      {"ClientA", {}},
      {"Phone12", {"Phone_12@0-7"}},
      {"Phone 12", {"Phone_12@0-8"}},
      {"phone_12", {"Phone_12@0-8"}},
      {"phone 12", {}},
      {"Phone_012", {}},
      {"Phone 0", {}},
      {"Phone_123456", {}},
      {"Phone_12a", {}},
      {"xPhone_12", {}},
      {"(Phone_12)", {"Phone_12@1-9"}},
      {"Phone_12.", {"Phone_12@0-8"}},
      {"Client 12", {}},
      {"Phone_A", {}},
      {"Phone____5", {}},
      {"Phone_ Card_12", {"Card_12@7-14"}},
      {"Client_ABs", {"Client_ABS/Client_AB@0-10"}},
      {"Client_AS", {"Client_AS@0-9"}},
      {"Client_As", {"Client_AS/Client_A@0-9"}},
      {"Passport_3 VoterID_9 voterid-10 GSTIN 44",
       {"Passport_3@0-10", "VoterID_9@11-20", "VoterID_10@21-31", "GSTIN_44@32-40"}},
      // Letters next to non-ASCII text still bound a code; non-ASCII letters never join one.
      {"é Client_A’s", {"Client_A@3-11"}},
      {"Client_\xC5\xBF", {}},    // the long s
      {"Card_\xE2\x84\xAA", {}},  // the Kelvin sign
      {"\xC5\xBFSN_1", {}},
      {"", {}},
  };
  // The long s and the Kelvin sign turn into S and k under Unicode case rules, so a matcher that
  // ignores case beyond ASCII would wrongly accept them.
  for (const auto& c : cases) EXPECT_EQ(found(c.text), c.codes) << c.text;
}

using Restore = testing::MatterTest;

// Values are Json and not strings, so a test can also store a value of the wrong type.
Json entries_of(std::initializer_list<std::pair<const char*, Json>> pairs) {
  Json entries = Json::array();
  for (const auto& [code, value] : pairs) entries.push_back(Json{{"code", code}, {"value", value}});
  return entries;
}

// Saving again under the same id replaces the earlier matter, which the plural test relies on.
// last_used decides between matters that match equally well.
std::string save(MatterStore& store, const char* id, const char* name, std::uint64_t last_used,
                 Json mapping) {
  EXPECT_TRUE(encode_matter(store, Matter{id, name, 1, last_used, std::move(mapping)}).ok());
  return id;
}

Json pieces_of(const RestoreResult& r) {
  return restore_result_json(r)["pieces"];
}

Json text_piece(const char* t) {
  return Json{{"type", "text"}, {"text", t}};
}
Json value_piece(const char* t, const char* code) {
  return Json{{"type", "value"}, {"text", t}, {"code", code}};
}
Json unknown_piece(const char* t) {
  return Json{{"type", "unknown"}, {"text", t}};
}

// Phone_3 is in the matter, but its value is the number 42 and not a text, so the code counts as
// unknown. Unknown codes keep the spelling of the text and are listed once per occurrence, here
// client_b twice.
TEST_F(Restore, WithAChosenMatterKnownAndUnknownCodes) {
  const std::string id =
      save(store(), "aaaaaaaaaaaaaaa1", "M", 5,
           Json{{"entries", entries_of({{"Client_A", "Alice"}, {"Phone_3", 42}})}});
  auto r = restore_codes_in_text(store(), "Client_A met  client_b and client_b, Phone_3", id);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text, "Alice met  client_b and client_b, Phone_3");
  EXPECT_EQ(r->restored, 1u);
  EXPECT_EQ(r->unmatched, (std::vector<std::string>{"client_b", "client_b", "Phone_3"}));
  EXPECT_EQ(pieces_of(*r),
            Json::array({value_piece("Alice", "Client_A"), text_piece(" met  "),
                         unknown_piece("client_b"), text_piece(" and "), unknown_piece("client_b"),
                         text_piece(", "), unknown_piece("Phone_3")}));
  const Json json = restore_result_json(*r);
  EXPECT_EQ(json["matter"]["id"], id);
  EXPECT_EQ(json["unknown"].size(), 3u);
  EXPECT_EQ(json.size(), 5u);
}

TEST_F(Restore, APluralSStaysAfterTheValueUnlessTheMatterKnowsTheLongerCode) {
  const std::string id = save(store(), "aaaaaaaaaaaaaaa1", "M", 5,
                              Json{{"entries", entries_of({{"Client_A", "Acme"}})}});
  auto r = restore_codes_in_text(store(), "Client_As file", id);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "Acmes file");
  // The s becomes a text piece of its own and is not joined with the text after it.
  EXPECT_EQ(pieces_of(*r),
            Json::array({value_piece("Acme", "Client_A"), text_piece("s"), text_piece(" file")}));

  save(store(), "aaaaaaaaaaaaaaa1", "M", 5,
       Json{{"entries", entries_of({{"Client_A", "Acme"}, {"Client_AS", "Ask"}})}});
  r = restore_codes_in_text(store(), "Client_As file", id);
  EXPECT_EQ(r->text, "Ask file");
  EXPECT_EQ(pieces_of(*r), Json::array({value_piece("Ask", "Client_AS"), text_piece(" file")}));
}

// With a chosen matter, a text without codes comes back unchanged as one piece, and an empty text
// has no pieces. An empty id and an id that isn't saved give different errors.
TEST_F(Restore, WithAChosenMatterATextWithoutCodesIsNoError) {
  const std::string id = save(store(), "aaaaaaaaaaaaaaa1", "M", 5, Json("no entries"));
  auto r = restore_codes_in_text(store(), "nothing here", id);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pieces_of(*r), Json::array({text_piece("nothing here")}));
  EXPECT_TRUE(r->unmatched.empty());
  EXPECT_TRUE(pieces_of(*restore_codes_in_text(store(), "", id)).empty());
  // A mapping without entries knows no code.
  EXPECT_EQ(restore_codes_in_text(store(), "Client_A", id)->unmatched,
            std::vector<std::string>{"Client_A"});
  EXPECT_EQ(restore_codes_in_text(store(), "Client_A", "").error(), kUnknownMatter);
  EXPECT_EQ(restore_codes_in_text(store(), "Client_A", "bbbbbbbbbbbbbbbb").error(), kMatterGone);
}

TEST_F(Restore, WithoutAMatterTheOneThatKnowsMostOccurrencesIsUsed) {
  // A day in milliseconds, 24 * 60 * 60 * 1000. X is the more recently used matter, but it knows
  // two of the three occurrences and Y knows all three, so Y wins the first lookup.
  const std::uint64_t day = 86'400'000;
  save(store(), "aaaaaaaaaaaaaaa1", "X", 10 * day,
       Json{{"entries", entries_of({{"Client_A", "x"}})}});
  save(store(), "aaaaaaaaaaaaaaa2", "Y", 4 * day,
       Json{{"entries", entries_of({{"Client_A", "y"}, {"Phone_3", "3"}})}});
  auto r = restore_codes_in_text(store(), "Client_A, Client_A, Phone_3", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->matter.name, "Y");
  EXPECT_EQ(r->text, "y, y, 3");

  // Equal scores: the more recently used wins.
  r = restore_codes_in_text(store(), "Client_A", std::nullopt);
  EXPECT_EQ(r->matter.name, "X");

  EXPECT_EQ(restore_codes_in_text(store(), "Card_9", std::nullopt).error(),
            "No saved matter has these codes");
  EXPECT_EQ(restore_codes_in_text(store(), "no codes", std::nullopt).error(),
            "There are no codes in this text");
}

// The text is searched for codes before any matter is opened, so the damaged file and the keychain
// play no part for "plain". Once a code is found, one damaged matter fails the whole lookup and is
// not passed over.
TEST_F(Restore, WithoutAMatterNothingIsReadForATextWithoutCodes) {
  put_bytes(keys_ / "bbbbbbbbbbbbbbbb.bin", "damaged");
  EXPECT_EQ(restore_codes_in_text(store(), "plain", std::nullopt).error(),
            "There are no codes in this text");
  EXPECT_EQ(keychain_->calls(), 0);
  EXPECT_EQ(restore_codes_in_text(store(), "Client_A", std::nullopt).error(), kMatterDamaged);
  std::filesystem::remove(keys_ / "bbbbbbbbbbbbbbbb.bin");
  EXPECT_EQ(restore_codes_in_text(store(), "Client_A", std::nullopt).error(),
            "No saved matter has these codes");
}

TEST_F(Restore, SaveWritesTheBytesAsTheyCame) {
  const auto path = root_ / "restored.txt";
  // The old content is longer than the new text, so a save that didn't cut the file off would
  // leave some of it at the end. The mixed line endings must also survive unchanged.
  put_bytes(path, std::string(1000, 'o'));
  const std::string text = "line one\r\nzwei\n\xE2\x80\x94 end";
  ASSERT_TRUE(restore_save(path, text).ok());
  EXPECT_EQ(*platform::read_whole_file(path), text);
  auto failed = restore_save(root_ / "missing" / "x.txt", text);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not save it: No such file or directory");
}

}  // namespace
}  // namespace qlx
