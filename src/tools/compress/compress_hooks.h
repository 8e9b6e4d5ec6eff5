// The compress tool inside the generic engine: one worker per file, output beside the input, in
// a chosen folder or in place of the input, and a skip when the file is already as small as it
// gets.
#pragma once

#include <memory>

#include "engine/tool_hooks.h"

namespace qlx {

std::unique_ptr<const ToolHooks> compress_hooks();

// The band of the job's progress a compress stage fills.
std::pair<double, double> compress_stage_band(std::string_view stage);

}  // namespace qlx
