// A folder only this user may enter, made in a place where everyone may create names (the
// temporary folder). Someone else could have made the name first, as a folder of theirs or as a
// link to somewhere we would then write into, so an existing one is used only when it is a real
// folder of this user's.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qlx::platform {

// "<parent>/<prefix>-<uid>": one such folder per user.
std::filesystem::path per_user_folder(const std::filesystem::path& parent, std::string_view prefix);

// Creates the folder with mode 0700 when it is missing (its parent must exist). An existing one
// must be a folder, not a link, and owned by this user; it is then tightened to 0700. The error
// names the folder and says what is wrong with it.
Status ensure_private_folder(const std::filesystem::path& path);

}  // namespace qlx::platform
