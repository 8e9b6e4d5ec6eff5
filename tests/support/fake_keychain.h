// A keychain held in memory. `set_unavailable` makes every call fail with the given text, as a
// keychain that cannot be reached does.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/keychain.h"

namespace qlx::testing {

// `read_secret` and `store_secret` are counted and can be made to fail. `put`, `erase` and `get`
// are the test's own way in: they skip both, so entries can be arranged or inspected during an
// outage without changing `calls()`.
class FakeKeychain final : public platform::Keychain {
 public:
  Result<std::optional<std::string>> read_secret(std::string_view service,
                                                 std::string_view account) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (unavailable_) return fail(*unavailable_);
    auto it = entries_.find(Key(service, account));
    // A missing entry is a success holding nothing, which callers can tell apart from a keychain
    // that fails.
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  Status store_secret(std::string_view service, std::string_view account,
                      std::string_view /*label*/, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    // Returns before the write, so a failed store leaves an earlier secret as it was.
    if (unavailable_) return fail(*unavailable_);
    entries_[Key(service, account)] = std::string(secret);
    return {};
  }

  // Passing nullopt ends the outage, and the entries stored before it are still there.
  void set_unavailable(std::optional<std::string> error_text) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(error_text);
  }
  void put(std::string_view service, std::string_view account, std::string_view secret) {
    std::lock_guard lock(mutex_);
    entries_[Key(service, account)] = std::string(secret);
  }
  void erase(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    entries_.erase(Key(service, account));
  }
  std::optional<std::string> get(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(Key(service, account));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  // How many calls reached the keychain, failed ones included.
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  using Key = std::pair<std::string, std::string>;
  // Mutable so that the const methods `get` and `calls` can lock it as well.
  mutable std::mutex mutex_;
  std::map<Key, std::string> entries_;
  std::optional<std::string> unavailable_;
  int calls_ = 0;
};

}  // namespace qlx::testing
