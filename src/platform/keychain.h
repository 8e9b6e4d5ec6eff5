// The system keychain: small secrets kept for the user by the desktop, found by a service name and
// an account name. The Linux implementation speaks to the Secret Service; tests use the in-memory
// `FakeKeychain`.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// A keychain held in memory. `set_unavailable` makes every call fail with the given text, as a
// keychain that cannot be reached does.
class FakeKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>> read_secret(std::string_view service,
                                                 std::string_view account) override;
  Status store_secret(std::string_view service, std::string_view account, std::string_view label,
                      std::string_view secret) override;

  void set_unavailable(std::optional<std::string> error_text);
  void put(std::string_view service, std::string_view account, std::string_view secret);
  void erase(std::string_view service, std::string_view account);
  std::optional<std::string> get(std::string_view service, std::string_view account) const;
  // How many calls reached the keychain, failed ones included.
  int calls() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, std::string> entries_;
  std::optional<std::string> unavailable_;
  int calls_ = 0;
};

}  // namespace qlx::platform
