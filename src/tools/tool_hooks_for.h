// The hooks of each tool, for building its engine.
#pragma once

#include <memory>

#include "engine/tool_hooks.h"
#include "model/tool.h"
#include "tools/tool_services.h"

namespace qlx {

// Null for a tool whose hooks are not built into this program.
std::unique_ptr<const ToolHooks> tool_hooks(ToolKey tool, const ToolServices& services);

}  // namespace qlx
