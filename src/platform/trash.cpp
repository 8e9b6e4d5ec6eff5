/*
 * Moves files out of the way through one of two implementations of the same interface: GIO's
 * trash, or a rename into a plain folder. The environment decides which one the caller gets. Since
 * the GIO object is a shared static and the caller expects to own its result, a small forwarding
 * handle is returned in that case.
 */
#include "platform/trash.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>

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
    // The message is copied into a string before the error that owns it is freed.
    std::string text = error ? error->message : "the file could not be moved to the Trash";
    if (error) g_error_free(error);
    return fail(text);
  }
};

// Hands every call on to the Trash the program shares.
class SystemTrashHandle final : public Trash {
 public:
  Status move_to_trash(const std::string& path) override {
    return system_trash().move_to_trash(path);
  }
};

class FolderTrash final : public Trash {
 public:
  FolderTrash(std::filesystem::path folder, FileSystem& fs) : folder_(std::move(folder)), fs_(fs) {}

  Status move_to_trash(const std::string& path) override {
    // Repeated on each move, before the file is touched, so a failure here leaves the file where
    // it was.
    if (auto made = fs_.create_folders(folder_); !made) return made;
    return fs_.rename(path, folder_ / trashed_name(path));
  }

 private:
  // The time first, so that trashing the same name again never replaces the earlier file.
  static std::string trashed_name(const std::string& path) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // A path ending in a slash has an empty filename, so "/a/b/" is cut to "/a/b" to yield "b".
    std::string text = path;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::string name = std::filesystem::path(text).filename().string();
    return std::to_string(ns > 0 ? ns : 0) + "-" + name;
  }

  const std::filesystem::path folder_;
  FileSystem& fs_;
};

}  // namespace

Trash& system_trash() {
  static GioTrash trash;
  return trash;
}

std::unique_ptr<Trash> folder_trash(std::filesystem::path folder, FileSystem& fs) {
  return std::make_unique<FolderTrash>(std::move(folder), fs);
}

std::unique_ptr<Trash> trash_from_environment(FileSystem& fs) {
  if (const char* folder = std::getenv("QLX_TRASH_DIR"); folder != nullptr) {
    return folder_trash(folder, fs);
  }
  return std::make_unique<SystemTrashHandle>();
}

}  // namespace qlx::platform
