/*
 * Checks how a matter is sealed into its file, how its JSON text is read and written, and how the
 * sealing key is made and found again. Tests usually save a matter first, which also puts a key in
 * the keychain, then alter the file, the id, the keychain entry or the key folder and look at the
 * error that comes back. The store caches the key, so a test that changes the keychain entry has
 * to call restart() before the change can show.
 */
#include "round_trip/matter.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "round_trip/mapping.h"
#include "round_trip/matter_fixture.h"
#include "round_trip/matters.h"

namespace qlx {
namespace {

using testing::kTestService;
using MatterFile = testing::MatterTest;

constexpr std::string_view kId = "0123456789abcdef";

// Two calls with the same id give equal matters, so a test can work out the expected JSON text
// without keeping the saved object.
Matter sample_matter(std::string id = std::string(kId)) {
  return Matter{
      std::move(id), "Smith v Jones", 5, 7,
      Json{{"version", 1},
           {"matter", "Smith v Jones"},
           {"entries",
            Json::array(
                {Json{{"code", "Client_A"}, {"value", "Alice Wonderland"}, {"kind", "Client"}}})}}};
}

TEST_F(MatterFile, HoldsNoneOfItsTextInTheClear) {
  ASSERT_TRUE(encode_matter(store(), sample_matter()).ok());
  const std::string bytes = bytes_of(std::string(kId));
  const std::string json = *matter_to_json_text(sample_matter());
  EXPECT_EQ(bytes.substr(0, 5), "QLXK1");
  // Sealing adds 33 bytes and no padding: 17 that include the five of the mark, and 16 for the
  // tag.
  EXPECT_EQ(bytes.size(), 17 + json.size() + 16);
  // The list covers values, a JSON field name and the id, which shows in the file's name but not
  // in its contents.
  for (std::string_view secret :
       std::vector<std::string_view>{"Alice", "Wonderland", "Client_A", "Smith", "mapping", kId}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
  auto loaded = load_matter(store(), kId);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*matter_to_json_text(*loaded), json);
}

TEST_F(MatterFile, EveryChangedByteIsRefused) {
  ASSERT_TRUE(encode_matter(store(), sample_matter()).ok());
  const std::string good = bytes_of(std::string(kId));
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string changed = good;
    // Flipping the lowest bit guarantees a different byte, for example 'Q' (0x51) becomes 'P'
    // (0x50). Each round starts from the good copy, so exactly one byte is wrong, be it in the
    // mark, the nonce, the text or the tag.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    put_bytes(file_of(std::string(kId)), changed);
    auto loaded = load_matter(store(), kId);
    ASSERT_FALSE(loaded.ok()) << "byte " << i;
    EXPECT_EQ(loaded.error(), kMatterDamaged) << "byte " << i;
  }
}

TEST_F(MatterFile, AnotherKeyOrAnotherIdDoesNotOpenIt) {
  ASSERT_TRUE(encode_matter(store(), sample_matter()).ok());
  const std::string bytes = bytes_of(std::string(kId));

  // Copied onto another matter's name: the id is bound into the seal.
  const std::string other = "fedcba9876543210";
  put_bytes(file_of(other), bytes);
  EXPECT_EQ(load_matter(store(), other).error(), kMatterDamaged);
  // The same file under the upper-case form of its own id.
  EXPECT_EQ(decode_matter(store(), "0123456789ABCDEF", bytes).error(), kMatterDamaged);

  // The replacement is itself a well-formed key of 64 digits, so reading it succeeds and only
  // opening the file fails. Without the restart the cached key would still open it.
  keychain_->put(kTestService, kRoundTripKeyAccount, std::string(64, '7'));
  restart();
  EXPECT_EQ(load_matter(store(), kId).error(), kMatterDamaged);
}

TEST_F(MatterFile, ShortOrForeignFilesAreRefused) {
  // The sizes are 0, 4, 45, 32 and 33 bytes, on both sides of the 33 that a sealed empty text
  // would take.
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"", std::string(kMatterDamaged)},
      {"QLXK", std::string(kMatterDamaged)},
      {"QLXK2" + std::string(40, 'x'), std::string(kMatterDamaged)},
      {"QLXK1" + std::string(27, 'x'), std::string(kMatterDamaged)},  // 32 bytes: no room for a tag
      {"QLXK1" + std::string(28, 'x'), std::string(kMatterDamaged)},  // 33 bytes: empty text
  };
  ASSERT_TRUE(encode_matter(store(), sample_matter()).ok());  // a key exists
  for (const auto& c : cases) {
    auto decoded = decode_matter(store(), kId, c.bytes);
    ASSERT_FALSE(decoded.ok()) << c.bytes.size();
    EXPECT_EQ(decoded.error(), c.message) << c.bytes.size();
  }
  // A file that isn't there is reported as gone, not as damaged.
  EXPECT_EQ(load_matter(store(), "aaaaaaaaaaaaaaaa").error(), kMatterGone);
}

TEST_F(MatterFile, TwoSavesUseDifferentNoncesAndTheTemporaryFileIsReplaced) {
  // A temporary file left from an earlier save must not block the next one.
  put_bytes(keys_ / ("." + std::string(kId) + ".tmp"), "leftover");
  ASSERT_TRUE(encode_matter(store(), sample_matter()).ok());
  const std::string first = bytes_of(std::string(kId));
  ASSERT_TRUE(encode_matter(store(), sample_matter()).ok());
  // Matter and key are the same in both saves, so the nonce is what makes the bytes differ while
  // the length stays equal.
  EXPECT_NE(bytes_of(std::string(kId)), first);
  EXPECT_EQ(first.size(), bytes_of(std::string(kId)).size());
  EXPECT_TRUE(load_matter(store(), kId).ok());
}

// The id becomes a file name, so its form also keeps out path separators. Fifteen and seventeen
// digits are refused, as is g, the first letter past the hexadecimal ones; both letter cases pass.
TEST(MatterId, SixteenHexadecimalDigits) {
  struct Case {
    std::string_view id;
    bool ok;
  } cases[] = {
      {"0123456789abcdef", true},   {"0123456789ABCDEF", true},  {"0123456789abcde", false},
      {"0123456789abcdef0", false}, {"0123456789abcdeg", false}, {"", false},
      {"../../etc/passwd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_matter_id(c.id).ok(), c.ok) << c.id;
    if (!c.ok) {
      EXPECT_EQ(check_matter_id(c.id).error(), kUnknownMatter);
    }
  }
}

TEST(MatterJson, ReadsEitherFormAndRefusesIncompleteOnes) {
  // An object may have its keys in any order and carry unknown ones, and its mapping may be null
  // but not absent. An array is read by position: id, name, created, last used, mapping. A
  // repeated key, a negative or fractional time, a numeric id and text after the end are all
  // refused.
  struct Case {
    std::string_view text;
    bool ok;
  } cases[] = {
      {R"({"mapping":null,"lastUsed":2,"created":1,"name":"n","id":"x","extra":true})", true},
      {R"( ["x","n",1,2,{"a":1}] )", true},
      {R"({"id":"x","name":"n","created":1,"lastUsed":2})", false},
      {R"({"id":"x","id":"y","name":"n","created":1,"lastUsed":2,"mapping":1})", false},
      {R"({"id":"x","name":"n","created":-1,"lastUsed":2,"mapping":1})", false},
      {R"({"id":"x","name":"n","created":1.5,"lastUsed":2,"mapping":1})", false},
      {R"({"id":1,"name":"n","created":1,"lastUsed":2,"mapping":1})", false},
      {R"({"id":"x","name":"n","created":1,"lastUsed":2,"mapping":1} x)", false},
      {R"(["x","n",1,2])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matter_from_json_text(c.text).ok(), c.ok) << c.text;
  auto read = matter_from_json_text(cases[0].text);
  EXPECT_EQ(read->id, "x");
  EXPECT_EQ(read->last_used, 2u);
}

TEST(MatterJson, WritesTheFiveKeysInOrderWithTheMappingSorted) {
  const Matter m{"0123456789abcdef", "n", 1, 2,
                 Json{{"version", 1}, {"matter", "n"}, {"entries", Json::array()}}};
  // The outer keys keep a fixed order, while those inside the mapping come out sorted: version was
  // given first but is written last.
  EXPECT_EQ(*matter_to_json_text(m),
            R"({"id":"0123456789abcdef","name":"n","created":1,"lastUsed":2,)"
            R"("mapping":{"entries":[],"matter":"n","version":1}})");
}

using MatterKeyTest = testing::MatterTest;

TEST_F(MatterKeyTest, IsMadeOnceAndThenReadFromTheKeychain) {
  ASSERT_TRUE(encode_matter(store(), sample_matter()).ok());
  const auto stored = keychain_->get(kTestService, kRoundTripKeyAccount);
  ASSERT_TRUE(stored.has_value());
  // Each of the 32 key bytes is stored as two lower-case hexadecimal digits.
  EXPECT_EQ(stored->size(), 64u);
  EXPECT_EQ(stored->find_first_not_of("0123456789abcdef"), std::string::npos);

  restart();
  ASSERT_TRUE(load_matter(store(), kId).ok());
  EXPECT_EQ(keychain_->get(kTestService, kRoundTripKeyAccount), stored);

  // Once cached, the key no longer needs the keychain.
  keychain_->set_unavailable("locked");
  EXPECT_TRUE(load_matter(store(), kId).ok());
}

TEST_F(MatterKeyTest, ConcurrentFirstCallsMakeOneKey) {
  std::vector<std::thread> threads;
  std::vector<std::string> keys(8);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Each thread writes only its own element of a vector that was sized beforehand, so the writes
    // need no lock. The results may be read only after the joins.
    threads.emplace_back([this, &keys, i] {
      auto key = store().key();
      if (key) keys[i].assign(reinterpret_cast<const char*>(key->data()), MatterKey::kSize);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
  // A failed call leaves its string empty, and eight failures would also make a set of one, so
  // this check is needed beside the size.
  EXPECT_FALSE(keys[0].empty());
  EXPECT_EQ(keychain_->calls(), 2);  // one read, one store
}

TEST_F(MatterKeyTest, AStoredSecretThatIsNotThirtyTwoBytesIsDamaged) {
  // These stand for 31 bytes, 33 bytes, the right length with a digit that isn't hexadecimal, 16
  // bytes, and nothing. An empty entry counts as damaged, not as absent, so no new key is made for
  // it.
  for (const std::string& secret :
       {std::string(62, 'a'), std::string(66, 'a'), std::string(63, 'a') + "g",
        std::string(32, 'a'), std::string()}) {
    keychain_->put(kTestService, kRoundTripKeyAccount, secret);
    restart();
    auto key = store().key();
    ASSERT_FALSE(key.ok()) << secret;
    EXPECT_EQ(key.error(), kSavedKeyDamaged) << secret;
    // The damaged entry is never replaced.
    EXPECT_EQ(keychain_->get(kTestService, kRoundTripKeyAccount), secret);
  }
  // Keys are written in lower case, but upper-case digits are accepted when read.
  keychain_->put(kTestService, kRoundTripKeyAccount, std::string(64, 'A'));
  restart();
  EXPECT_TRUE(store().key().ok());
}

TEST_F(MatterKeyTest, IsNotRemadeWhileMatterFilesExist) {
  ASSERT_TRUE(encode_matter(store(), sample_matter()).ok());
  keychain_->erase(kTestService, kRoundTripKeyAccount);
  restart();
  EXPECT_EQ(load_matter(store(), kId).error(), kMatterKeyMissing);
  // Saving a matter that has no file yet is refused too: a new key could not open the file that is
  // already there.
  EXPECT_EQ(encode_matter(store(), sample_matter("aaaaaaaaaaaaaaaa")).error(), kMatterKeyMissing);
  EXPECT_FALSE(keychain_->get(kTestService, kRoundTripKeyAccount).has_value());

  // Any name ending in .bin counts, folders too; ".bin" alone and temporary files do not.
  for (const char* name : {"notes.bin", "12.bin"}) {
    // No restart is needed between rounds, because a failed request leaves no key in the cache and
    // the folder is looked at again.
    std::filesystem::remove_all(keys_);
    put_bytes(keys_ / name, "x");
    EXPECT_EQ(store().key().error(), kMatterKeyMissing) << name;
  }
  std::filesystem::remove_all(keys_);
  std::filesystem::create_directories(keys_ / "x.bin");
  EXPECT_EQ(store().key().error(), kMatterKeyMissing);

  std::filesystem::remove_all(keys_);
  put_bytes(keys_ / ".bin", "x");
  put_bytes(keys_ / ".0123456789abcdef.tmp", "x");
  // The ending is compared with its letter case, so this name doesn't count.
  put_bytes(keys_ / "old.BIN", "x");
  EXPECT_TRUE(store().key().ok());
  EXPECT_TRUE(keychain_->get(kTestService, kRoundTripKeyAccount).has_value());
}

TEST_F(MatterKeyTest, AnUnreachableKeychainIsNamedWithItsOwnText) {
  keychain_->set_unavailable("Cannot autolaunch D-Bus");
  EXPECT_EQ(store().key().error(), "The system keychain isn't available: Cannot autolaunch D-Bus");
  EXPECT_EQ(create_matter(store(), "A").error(),
            "The system keychain isn't available: Cannot autolaunch D-Bus");
  keychain_->set_unavailable(std::nullopt);
  // The failure isn't remembered: the same store gets its key once the keychain answers.
  EXPECT_TRUE(store().key().ok());

  // Having no keychain object at all is reported with the same prefix as one that can't be
  // reached.
  restart(keys_, nullptr);
  EXPECT_EQ(store().key().error().rfind(kKeychainUnavailablePrefix, 0), 0u);
}

TEST_F(MatterKeyTest, WithoutAKeyFolderNothingIsSaved) {
  restart(std::nullopt, keychain_);
  EXPECT_EQ(encode_matter(store(), sample_matter()).error(), kKeyFolderNotSetUp);
  EXPECT_EQ(load_matter(store(), kId).error(), kKeyFolderNotSetUp);
  // The form of the id is checked before the key folder, so a malformed id gives its own error
  // even here.
  EXPECT_EQ(load_matter(store(), "nope").error(), kUnknownMatter);
  EXPECT_EQ(list_matters(store()).error(), kKeyFolderNotSetUp);
  EXPECT_EQ(delete_matter(store(), kId).error(), kKeyFolderNotSetUp);
}

TEST_F(MatterKeyTest, AKeyFolderThatCannotBeMadeIsNamed) {
  // A regular file stands where a parent folder is needed, so the key folder below it can't be
  // created.
  put_bytes(root_ / "data" / "blocker", "x");
  restart(root_ / "data" / "blocker" / "keys", keychain_);
  EXPECT_EQ(
      encode_matter(store(), sample_matter()).error().rfind("Cannot write the key folder: ", 0),
      0u);
}

}  // namespace
}  // namespace qlx
