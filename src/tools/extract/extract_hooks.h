// The extract tool inside the generic engine: each PDF's text saved as a .txt file, optionally
// with personal information behind tags or behind codes kept in a saved matter. With codes the
// files run one at a time, so each job reads the matter as the one before saved it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "engine/tool_hooks.h"
#include "tools/tool_services.h"

namespace qlx {

std::unique_ptr<const ToolHooks> extract_hooks(const ToolServices& services);

// The band of the job's progress an extract stage fills.
std::pair<double, double> extract_stage_band(std::string_view stage);

// The message of a successful extract job: what redaction hid and the pages without text.
std::optional<std::string> extract_result_summary(const std::optional<Json>& extra);

}  // namespace qlx
