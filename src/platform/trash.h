// The desktop's Trash, where replaced originals go so that the user can still get them back.
#pragma once

#include <string>

#include "base/result.h"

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

}  // namespace qlx::platform
