// The system keychain: small secrets kept for the user by the desktop, found by a service name and
// an account name. The Linux implementation speaks to the Secret Service; tests use an in-memory
// one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qlx::platform {

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The entry's secret, or nullopt when the keychain holds no such entry. A failure carries the
  // keychain's own error text (it cannot be reached, it is locked, ...).
  virtual Result<std::optional<std::string>> read_secret(std::string_view service,
                                                         std::string_view account) = 0;

  // Creates or replaces the entry. `label` is what the user sees for it in a keychain manager.
  virtual Status store_secret(std::string_view service, std::string_view account,
                              std::string_view label, std::string_view secret) = 0;
};

// The desktop's Secret Service, reached over the session bus. Calls block until it answers.
std::shared_ptr<Keychain> secret_service_keychain();

// The text of a failed Secret Service call, given its error's GLib domain, code and message: a
// keyring left locked (its unlock prompt cancelled) is said in the user's words first, then the
// system's own message; any other failure is the system's message.
std::string secret_service_error_text(std::uint32_t domain, int code, std::string_view message);

}  // namespace qlx::platform
