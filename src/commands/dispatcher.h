// The command dispatcher: every command the front end can call, found by its exact name, its
// arguments decoded by name and type, run at once on the main thread or as a task on the
// asynchronous runtime (heavy work on its blocking pool), and answered exactly once with its JSON
// result or the user's message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "base/json.h"
#include "base/result.h"
#include "engine/tool_engine.h"
#include "platform/window_shell.h"

namespace qlx::commands {

// The engine registered under the tool key, or "Unknown tool: {}" with the key as written.
Result<ToolEngine*> engine_for_tool(const Engines& engines, std::string_view tool);

// Serves one command of the page. A name that is not a command is answered "Unknown command: {}".
void invoke_handler(app::App& app, std::string name, Json args, platform::Responder responder);

// Every name `invoke_handler` serves, in table order.
std::vector<std::string_view> command_names();

}  // namespace qlx::commands
