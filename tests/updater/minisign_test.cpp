/*
 * Runs verify_minisign on keys and signatures made by the real minisign program, so the accepted
 * format is the tool's own. One table starts from valid inputs and then spoils the data, the
 * signature or the key, and the exact error text shows which check refused it.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/quiet_process.h"
#include "support/temp_dir.h"
#include "updater/minisign_keys.h"

namespace qlx::updater {
namespace {

TEST(Minisign, OnlyTheSignedFileUnderItsOwnKeyPasses) {
  testing::TempDir dir;
  const auto key = testing::make_minisign_key(dir.path(), "release");
  const auto other_key = testing::make_minisign_key(dir.path(), "other");
  ASSERT_TRUE(key && other_key);
  const std::string data = "#!/bin/sh\necho installing\n";
  const auto hashed = testing::minisign_sign(dir.path(), *key, data, false);
  // Signing again overwrites the same files in the folder, but the first signature was already
  // returned as text.
  const auto legacy = testing::minisign_sign(dir.path(), *key, data, true);
  ASSERT_TRUE(hashed && legacy);
  // "untrusted comment: " holds the same words, so the line start is looked for.
  std::string comment_changed = *hashed;
  // The searched text is 18 characters long, counting the line break, so the X lands at the start
  // of the comment's own words. The file's signature still fits; minisign's second signature,
  // which covers the trusted comment, does not.
  comment_changed.insert(comment_changed.find("\ntrusted comment: ") + 18, "X");

  struct Case {
    std::string what;
    std::string data;
    std::string signature;
    std::string key;
    std::string error;  // empty: valid
  } cases[] = {
      {"prehashed", data, *hashed, key->public_line, ""},
      {"legacy", data, *legacy, key->public_line, ""},
      {"whole .pub file as the key", data, *hashed, key->public_file, ""},
      {"tampered file", data + " ", *hashed, key->public_line,
       "The update's signature does not match the file"},
      {"tampered legacy file", "#" + data, *legacy, key->public_line,
       "The update's signature does not match the file"},
      {"another key", data, *hashed, other_key->public_line,
       "The update was signed with another key"},
      {"changed trusted comment", data, comment_changed, key->public_line,
       "The update's signature does not match the file"},
      {"not a signature", data, "hello", key->public_line,
       "The update's signature is not in the minisign form"},
      {"not a key", data, *hashed,
       "RWQ=", "The update key of this build is not a minisign public key"},
      {"no key", data, *hashed, "", "The update key of this build is not a minisign public key"},
  };
  // The key is accepted as the bare base64 line or as the whole .pub text.
  for (const auto& k : cases) {
    auto status = verify_minisign(k.data, k.signature, k.key);
    if (k.error.empty()) {
      EXPECT_TRUE(status.ok()) << k.what << ": " << status.error();
    } else {
      // An ASSERT, since error() is read next and needs a failed status.
      ASSERT_FALSE(status.ok()) << k.what;
      EXPECT_EQ(status.error(), k.error) << k.what;
    }
  }
}

}  // namespace
}  // namespace qlx::updater
