/*
 * Hands paths to the desktop as file URIs, through GIO for opening and a session bus call for
 * showing. Both requests first make the path absolute, since a relative one has no file URI.
 * Showing asks the file manager and, if no reply comes, launches the parent folder the same way
 * opening does. GIO error texts are copied into the failure before the error is freed.
 */
#include <gio/gio.h>

#include <system_error>

#include "platform/opener.h"

namespace qlx::platform {
namespace {

Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error ? error->message : "Not a local path";
    if (error) g_error_free(error);
    return fail(text);
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

Status launch_default(const std::filesystem::path& path) {
  auto uri = file_uri(path);
  if (!uri) return uri.take_error();
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "No program opens it";
  if (error) g_error_free(error);
  return fail(text);
}

// Asks the file manager over the session bus to show the item selected.
bool show_in_file_manager(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error) g_error_free(error);
    return false;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  // The call takes over the builder's contents, and the empty string fills the startup id. It
  // waits at most 5000 ms, so a stuck file manager delays the fallback but cannot prevent it.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
  // Only the pointer is compared here; the reply itself is already released.
  return reply != nullptr;
}

class GioOpener final : public Opener {
 public:
  Status open_path(const std::filesystem::path& path) override {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return launch_default(ec ? path : absolute);
  }

  Status reveal_path(const std::filesystem::path& path) override {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return fail(ec.message());
    // The link itself is examined, not its target, so a dangling link can still be shown.
    if (!std::filesystem::exists(std::filesystem::symlink_status(absolute, ec))) {
      return fail("Not found: " + absolute.string());
    }
    auto uri = file_uri(absolute);
    if (!uri) return uri.take_error();
    if (show_in_file_manager(*uri)) return {};
    return launch_default(absolute.parent_path());
  }
};

}  // namespace

Opener& system_opener() {
  static GioOpener opener;
  return opener;
}

}  // namespace qlx::platform
