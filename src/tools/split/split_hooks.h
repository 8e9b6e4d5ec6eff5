// The split tool inside the generic engine: each PDF cut into parts (every N pages, by the
// user's page ranges, page by page or at each bookmark). The worker writes numbered part files
// into the job's partial folder; their names are settled only once it has said what they hold.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "engine/tool_hooks.h"
#include "model/page_range.h"

namespace qlx {

std::unique_ptr<const ToolHooks> split_hooks();

// The ranges as the worker reads them: {"end", "start"} with page numbers or "last", or
// {"parity": "odd" | "even"}.
Json page_ranges_value(const std::vector<PageRange>& ranges);

// "1 part", "0 parts", "12 parts" from the worker's `partCount`.
std::string split_result_summary(const std::optional<Json>& extra);

}  // namespace qlx
