// Where the application keeps its data: the queue files, the usage consent, matters, the name
// finder and the OCR engine runtime. The folder holds redaction terms and matter files, so it is
// private to the user (mode 0700).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace qlx::app {

struct DataDirs {
  std::filesystem::path data_dir;        // queue files, analytics.json, keys, name-model
  std::filesystem::path local_data_dir;  // runtime
};

struct DataDirInputs {
  // The user's data folder (XDG_DATA_HOME, else ~/.local/share); none when it cannot be told.
  std::optional<std::filesystem::path> user_data_base;
  std::filesystem::path temp_dir;
  uid_t uid = 0;
};

// The desktop's answers for this user.
DataDirInputs system_data_dir_inputs();

// The data folder below the user's data folder, or when that cannot be told a private folder
// "corvane-pdf-tools-<uid>" in the temporary folder. The folder is created with mode 0700; an
// existing one of the user's is tightened to 0700. A failure to create the data folder below the
// user's data folder is not fatal (whatever needs it later fails on its own); the fallback in the
// shared temporary folder is refused when it is a link or someone else's, since another user
// could then read or plant the queue files.
Result<DataDirs> resolve_data_dirs(const DataDirInputs& inputs);

}  // namespace qlx::app
