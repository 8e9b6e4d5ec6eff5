/*
 * Supplies the matter key, reading it from the keychain on first use or, when the keychain has
 * none, making it from random bytes, and serves copies from memory afterwards. The key is
 * hexadecimal text on its way to and from the keychain and raw bytes in the cache. A new key is
 * refused while matter files exist, because it could not open them. The cache is marked filled
 * only once a key has been decoded or stored, so a failed call can simply be made again.
 */
#include "round_trip/matter_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <mutex>
#include <optional>
#include <system_error>

#include "round_trip/crypto.h"
#include "round_trip/matter.h"

namespace qlx {
namespace {

constexpr std::string_view kKeyLabel = "Corvane PDF Tools: key for saved codes";

// Both letter cases count, so 'f' and 'F' give 15; -1 marks any other character.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The stored text back to the 32 key bytes; false for anything else.
bool decode_key_text(std::string_view text, std::array<unsigned char, MatterKey::kSize>& out) {
  // Two digits for each byte, so exactly 64 characters; this also keeps the indexing below inside
  // the text.
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit_value(text[2 * i]);
    const int lo = hex_digit_value(text[2 * i + 1]);
    // Bytes decoded before the bad digit stay in `out`, which is why the caller wipes it on
    // failure too.
    if (hi < 0 || lo < 0) return false;
    // The high digit comes first: "a3" gives 10 * 16 + 3 = 163.
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

// True when the key folder holds anything named like a matter file ("<x>.bin"): a new key would
// make those files unreadable for good.
bool key_folder_has_matter_files(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // The stem is not checked, so even "notes.bin" blocks a new key; only a bare ".bin" is passed
    // over.
    if (dot != std::string::npos && dot > 0 &&
        name.compare(dot + 1, std::string::npos, "bin") == 0) {
      return true;
    }
  }
  return false;
}

Error keychain_unavailable(std::string_view why) {
  return fail(std::string(kKeychainUnavailablePrefix) + std::string(why));
}

}  // namespace

MatterKey::~MatterKey() {
  // A plain memset just before the object ends could be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

MatterKeyCache::MatterKeyCache(std::shared_ptr<platform::Keychain> keychain, std::string service)
    : keychain_(std::move(keychain)), service_(std::move(service)) {}

MatterKeyCache::~MatterKeyCache() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

Result<MatterKey> MatterKeyCache::get(const std::optional<std::filesystem::path>& key_dir) {
  // Held across the keychain calls, so that concurrent first calls make at most one key.
  std::lock_guard lock(mutex_);
  if (!present_) {
    if (!keychain_) return keychain_unavailable("no keychain is set up");
    auto stored = keychain_->read_secret(service_, kRoundTripKeyAccount);
    if (!stored) return keychain_unavailable(stored.error());
    std::array<unsigned char, MatterKey::kSize> bytes{};
    if (stored->has_value()) {
      const bool decoded = decode_key_text(**stored, bytes);
      // The text is as secret as the key, so it is wiped before the outcome is looked at.
      OPENSSL_cleanse(stored->value().data(), stored->value().size());
      if (!decoded) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return fail(std::string(kSavedKeyDamaged));
      }
    } else {
      if (key_folder_has_matter_files(key_dir)) return fail(std::string(kMatterKeyMissing));
      if (!fill_random_bytes(bytes)) return fail(std::string(kNoRandomNumbers));
      std::string text = hex_lower(bytes);
      // Stored before it is cached: a key missing from the keychain would be lost with the
      // process, and whatever it had sealed with it.
      auto saved = keychain_->store_secret(service_, kRoundTripKeyAccount, kKeyLabel, text);
      OPENSSL_cleanse(text.data(), text.size());
      if (!saved) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return keychain_unavailable(saved.error());
      }
    }
    bytes_ = bytes;
    present_ = true;
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  if (EVP_CIPHER_get_key_length(EVP_aes_256_gcm()) != static_cast<int>(MatterKey::kSize)) {
    return fail("Bad key");
  }
  return MatterKey(bytes_);
}

}  // namespace qlx
