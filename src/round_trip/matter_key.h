// The matter key: 32 random bytes that live only in the system keychain (as 64 hexadecimal
// characters, since keychain passwords are text) and, once read or made, in a process-wide cache.
// It is never written to a file, a log or a message.
#pragma once

#include <array>
#include <memory>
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

// The keychain that holds the key and its service name (the application identifier). Until it is
// set, every call of `round_trip_key` fails with the keychain message.
void set_matter_keychain(std::shared_ptr<platform::Keychain> keychain, std::string service);

// The cached key; on the first call it is read from the keychain, or made and stored there when the
// keychain has none and no matter files exist. A failure leaves the cache as it was.
Result<MatterKey> round_trip_key();

// Empties the cache, as a new process would start.
void clear_matter_key_cache_for_testing();

}  // namespace qlx
