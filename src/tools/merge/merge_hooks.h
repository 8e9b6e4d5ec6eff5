// The merge tool inside the generic engine: one job is a group of PDF files that one worker run
// combines into one PDF, named after the group (or as the user chose) rather than after a file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "engine/tool_hooks.h"

namespace qlx {

std::unique_ptr<const ToolHooks> merge_hooks();

// "{n} files, {p} pages", with " · {k} form fields renamed" when the worker renamed some.
std::string merge_result_summary(const std::optional<Json>& extra);

}  // namespace qlx
