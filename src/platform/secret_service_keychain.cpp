/*
 * Reads and stores secrets in the desktop's Secret Service through libsecret, keyed by a service
 * and account pair. Both operations use one schema, so a read finds what a store wrote under the
 * same pair. A failure passes through one helper that turns the GLib error into text and frees it.
 * The calls are synchronous and can block while the desktop asks the user to unlock the keyring.
 */
#include <libsecret/secret.h>

#include <cstring>

#include "platform/keychain.h"

namespace qlx::platform {
namespace {

// The generic schema, matched by its attributes only, so that the entry is also found by the
// desktop's own tools (secret-tool lookup service ... account ...).
const SecretSchema* generic_schema() {
  // The entry with a null name ends the attribute list. The schema is static because callers keep
  // only a pointer to it.
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes ownership of `error`, so the caller must not use it afterwards. The text is built first
// because it reads the error's message.
std::string take_error_text(GError* error) {
  if (error == nullptr) return "unknown error";
  std::string text = secret_service_error_text(
      error->domain, error->code, error->message != nullptr ? error->message : "unknown error");
  g_error_free(error);
  return text;
}

class SecretServiceKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>> read_secret(std::string_view service,
                                                 std::string_view account) override {
    // The C interface needs null-terminated strings, which a string_view does not promise, hence
    // the copies.
    const std::string s(service), a(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(generic_schema(), nullptr, &error, "service",
                                                s.c_str(), "account", a.c_str(), nullptr);
    if (error != nullptr) {
      if (secret != nullptr) secret_password_free(secret);
      return fail(take_error_text(error));
    }
    // Null without an error means no matching entry: a success holding an empty optional, distinct
    // from a failure.
    if (secret == nullptr) return std::optional<std::string>();
    std::optional<std::string> value(std::string(secret, std::strlen(secret)));
    secret_password_free(secret);  // wipes the library's copy
    return value;
  }

  Status store_secret(std::string_view service, std::string_view account, std::string_view label,
                      std::string_view secret) override {
    const std::string s(service), a(account), l(label), p(secret);
    GError* error = nullptr;
    // Storing again under the same service and account replaces the earlier secret.
    const gboolean stored = secret_password_store_sync(
        generic_schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), p.c_str(), nullptr, &error,
        "service", s.c_str(), "account", a.c_str(), nullptr);
    if (!stored || error != nullptr) return fail(take_error_text(error));
    return {};
  }
};

}  // namespace

std::string secret_service_error_text(std::uint32_t domain, int code, std::string_view message) {
  // Error codes are unique only within their domain, so both are compared. No cancellable is
  // passed above, so a cancellation is treated as an unlock that was not completed.
  const bool locked = (domain == SECRET_ERROR && code == SECRET_ERROR_IS_LOCKED) ||
                      (domain == G_IO_ERROR && code == G_IO_ERROR_CANCELLED);
  if (!locked) return std::string(message);
  return "The login keyring was not unlocked, so the key that protects your matters could not be "
         "used. Unlock it when the desktop asks, then try again. (" +
         std::string(message) + ")";
}

std::shared_ptr<Keychain> secret_service_keychain() {
  return std::make_shared<SecretServiceKeychain>();
}

}  // namespace qlx::platform
