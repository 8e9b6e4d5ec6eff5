#include "platform/trash.h"

#include <gio/gio.h>

namespace qlx::platform {
namespace {

class GioTrash final : public Trash {
 public:
  Status move_to_trash(const std::string& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return {};
    std::string text = error ? error->message : "the file could not be moved to the Trash";
    if (error) g_error_free(error);
    return fail(text);
  }
};

}  // namespace

Trash& system_trash() {
  static GioTrash trash;
  return trash;
}

}  // namespace qlx::platform
