// The front end's matter and restore commands, taking their parsed arguments. Each answers its JSON
// result or the user's message; the command bridge runs them on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "round_trip/matter.h"

namespace qlx::commands {

// The matter rows in list order, then one row per file that cannot be opened, marked `damaged`,
// so that it can still be forgotten.
Result<Json> matters_list(MatterStore& store);
Result<Json> matter_create(MatterStore& store, std::string_view name);
Result<Json> matter_forget(MatterStore& store, std::string_view id);
Result<Json> restore_text(MatterStore& store, std::string_view text,
                          const std::optional<std::string>& matter);
Result<Json> restore_save(std::string_view path, std::string_view text);

}  // namespace qlx::commands
