/*
 * Keeps secrets in memory, keyed by service and account, with one mutex around all state.
 * read_secret and store_secret count the call and then fail while unavailable_ holds an error
 * text; put, erase and get reach the same entries without being counted or failing.
 */
#include "platform/keychain.h"

namespace qlx::platform {

Result<std::optional<std::string>> FakeKeychain::read_secret(std::string_view service,
                                                             std::string_view account) {
  std::lock_guard lock(mutex_);
  // Counted before the availability check, so refused calls show up in calls() as well.
  ++calls_;
  if (unavailable_) return fail(*unavailable_);
  auto it = entries_.find(Key(service, account));
  // A missing entry is a success holding an empty optional, distinct from the failure above.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status FakeKeychain::store_secret(std::string_view service, std::string_view account,
                                  std::string_view /*label*/, std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (unavailable_) return fail(*unavailable_);
  entries_[Key(service, account)] = std::string(secret);
  return {};
}

void FakeKeychain::set_unavailable(std::optional<std::string> error_text) {
  std::lock_guard lock(mutex_);
  // An empty optional makes the keychain available again; the entries stay as they were
  // throughout.
  unavailable_ = std::move(error_text);
}

void FakeKeychain::put(std::string_view service, std::string_view account,
                       std::string_view secret) {
  std::lock_guard lock(mutex_);
  entries_[Key(service, account)] = std::string(secret);
}

void FakeKeychain::erase(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  entries_.erase(Key(service, account));
}

std::optional<std::string> FakeKeychain::get(std::string_view service,
                                             std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(Key(service, account));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

int FakeKeychain::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace qlx::platform
