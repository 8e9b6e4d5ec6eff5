// Where replaced originals go so that the user can still get them back: the desktop's Trash, or a
// folder named at start-up instead of it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/file_system.h"

namespace qlx::platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file at `path` into the Trash. Never deletes it for good: where the file cannot be
  // trashed (a mount without a Trash, for instance) this fails with a short text and the file
  // stays where it is.
  virtual Status move_to_trash(const std::string& path) = 0;
};

// The freedesktop Trash of the user's session, through GIO.
Trash& system_trash();

// A plain folder that takes the place of the Trash: each file is moved into it (the folder and its
// parents created first) as "<nanoseconds since 1970>-<file name>". A failure carries the system's
// error text. `fs` must outlive the result.
std::unique_ptr<Trash> folder_trash(std::filesystem::path folder, FileSystem& fs);

// The Trash the program uses, chosen once at start-up: the folder QLX_TRASH_DIR names when that is
// set, else the desktop's Trash.
std::unique_ptr<Trash> trash_from_environment(FileSystem& fs = real_file_system());

}  // namespace qlx::platform
