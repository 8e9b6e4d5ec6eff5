/*
 * Checks how a GLib error becomes text for the user: domain and code together pick between a
 * sentence about the keyring followed by the system's detail in brackets, and the detail alone.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "platform/keychain.h"

namespace qlx::platform {
namespace {

TEST(SecretServiceErrors, ALockedKeyringIsSaidInTheUsersWordsBeforeTheSystemsMessage) {
  struct Case {
    GQuark domain;
    int code;
    bool not_unlocked;
  };
  const Case cases[] = {
      {SECRET_ERROR, SECRET_ERROR_IS_LOCKED, true},        {G_IO_ERROR, G_IO_ERROR_CANCELLED, true},
      {SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, false},  {G_IO_ERROR, G_IO_ERROR_FAILED, false},
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, false},
  };
  for (const Case& c : cases) {
    const std::string text = secret_service_error_text(c.domain, c.code, "the system's detail");
    if (c.not_unlocked) {
      // Searching backwards from position 0 can match only there, so 0 means the text starts with
      // the sentence.
      EXPECT_EQ(text.rfind("The login keyring was not unlocked", 0), 0u) << text;
      EXPECT_NE(text.find("(the system's detail)"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, "the system's detail");
    }
  }
}

}  // namespace
}  // namespace qlx::platform
