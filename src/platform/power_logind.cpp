/*
 * Asks logind for an inhibitor lock and wraps the descriptor it answers with in an object whose
 * destruction closes it. A failed step gives null after releasing what was obtained so far. The
 * shared inhibitor keeps no state, so holds are independent of each other.
 */
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/power.h"

namespace qlx::platform {
namespace {

class LogindHold final : public PowerHold {
 public:
  explicit LogindHold(int fd) : fd_(fd) {}
  ~LogindHold() override { ::close(fd_); }

 private:
  int fd_;
};

class LogindInhibitor final : public PowerInhibitor {
 public:
  std::unique_ptr<PowerHold> keep_awake() override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return nullptr;
    }
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit",
        g_variant_new("(ssss)", "sleep:idle", "Corvane PDF Tools", "Processing PDF files", "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
      g_clear_error(&error);
      if (fds) g_object_unref(fds);
      return nullptr;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // The reply carries an index into the descriptor list, not a descriptor: 0 means the first
    // entry. Getting it makes a duplicate that the caller owns, so releasing the list leaves the
    // lock held.
    int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return nullptr;
    return std::make_unique<LogindHold>(fd);
  }
};

}  // namespace

std::shared_ptr<PowerInhibitor> system_power() {
  static const auto inhibitor = std::make_shared<LogindInhibitor>();
  return inhibitor;
}

}  // namespace qlx::platform
