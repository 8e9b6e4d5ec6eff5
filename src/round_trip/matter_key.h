// The matter key: 32 random bytes that live only in the system keychain (as 64 hexadecimal
// characters, since keychain passwords are text) and, once read or made, in the cache of its
// owner.
// It is never written to a file, a log or a message.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/keychain.h"

namespace qlx {

inline constexpr std::string_view kRoundTripKeyAccount = "round-trip-key";
inline constexpr std::string_view kSavedKeyDamaged = "The saved key in the keychain is damaged";
inline constexpr std::string_view kMatterKeyMissing =
    "The key for saved codes is missing from the keychain, so they can't be read. Forget them to "
    "start again.";
inline constexpr std::string_view kKeychainUnavailablePrefix =
    "The system keychain isn't available: ";

// An AES-256-GCM key. Its bytes are wiped when it goes away.
class MatterKey {
 public:
  static constexpr std::size_t kSize = 32;
  explicit MatterKey(const std::array<unsigned char, kSize>& bytes) : bytes_(bytes) {}
  MatterKey(const MatterKey&) = default;
  MatterKey& operator=(const MatterKey&) = default;
  ~MatterKey();
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, kSize> bytes_;
};

// The key as the matters use it: read from the keychain that holds it under `service` (the
// application identifier), or made and stored there, once; then kept here. A new cache starts as a
// new process would.
class MatterKeyCache {
 public:
  MatterKeyCache(std::shared_ptr<platform::Keychain> keychain, std::string service);
  ~MatterKeyCache();
  MatterKeyCache(const MatterKeyCache&) = delete;
  MatterKeyCache& operator=(const MatterKeyCache&) = delete;

  // The cached key; on the first call it is read from the keychain, or made and stored there when
  // the keychain has none and `key_dir` holds no matter files. A failure leaves the cache as it
  // was; without a keychain every call fails with the keychain message.
  Result<MatterKey> get(const std::optional<std::filesystem::path>& key_dir);

 private:
  std::mutex mutex_;
  const std::shared_ptr<platform::Keychain> keychain_;
  const std::string service_;
  bool present_ = false;
  std::array<unsigned char, MatterKey::kSize> bytes_{};
};

}  // namespace qlx
