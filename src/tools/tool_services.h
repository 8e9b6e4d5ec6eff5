// What the tools that redact reach outside the engine: the matters whose codes they use and the
// name finder's default folder. Given by start-up to the hooks it builds.
#pragma once

#include <filesystem>
#include <optional>

#include "round_trip/matter.h"

namespace qlx {

struct ToolServices {
  MatterStore* matters = nullptr;  // none: a job that uses codes cannot start
  // The name finder's folder in the data folder; none when there is no data folder.
  std::optional<std::filesystem::path> name_model_default_dir;
};

}  // namespace qlx
