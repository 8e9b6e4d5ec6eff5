#include "commands/dispatcher.h"

#include <array>
#include <memory>

#include <asio/post.hpp>

#include "app/app_exit.h"
#include "commands/arguments.h"
#include "engine/add_paths.h"
#include "model/tool.h"

namespace qlx::commands {
namespace {

using platform::Responder;
// An answer: compact JSON text, or the user's message.
using Answer = Result<std::string>;

Answer json_answer(const Json& value) {
  return dump_json(value);
}

Answer null_answer() {
  return std::string("null");
}

Answer status_answer(const Status& status) {
  if (!status) return status.take_error();
  return null_answer();
}

// How a command runs: on the main thread, as a task, as a task on the blocking pool, or on the
// main thread answering later itself (quitting, dialogs).
enum class Kind { sync, async, blocking, deferred };

using Body = Answer (*)(app::App&, const Arguments&);
using DeferredBody = void (*)(app::App&, const Arguments&, Responder&);

struct Command {
  std::string_view name;
  Kind kind;
  Body body = nullptr;
  DeferredBody deferred = nullptr;
};

// The engines exist once start-up has run; a command that comes earlier is answered with this.
Status need_engines(const app::App& app, const Arguments& args) {
  if (app.set_up) return {};
  return fail("Command " + std::string(args.command()) + " needs the engines, which are not ready");
}

Result<ToolEngine*> tool_engine(app::App& app, const Arguments& args) {
  if (auto ready = need_engines(app, args); !ready) return ready.take_error();
  auto tool = args.text("tool");
  if (!tool) return tool.take_error();
  return engine_for_tool(app.engines, *tool);
}

bool any_engine_busy(const Engines& engines) {
  return engines.any_busy();
}

// --- Engine commands ---

Answer get_snapshot(app::App& app, const Arguments& args) {
  auto engine = tool_engine(app, args);
  if (!engine) return engine.take_error();
  return json_answer((*engine)->get_snapshot());
}

Answer add_paths(app::App& app, const Arguments& args) {
  auto engine = tool_engine(app, args);
  if (!engine) return engine.take_error();
  auto paths = args.paths("paths");
  if (!paths) return paths.take_error();
  return json_answer(add_paths_result_value((*engine)->add_paths(*paths)));
}

Answer start(app::App& app, const Arguments& args) {
  auto engine = tool_engine(app, args);
  if (!engine) return engine.take_error();
  return status_answer((*engine)->start());
}

Answer is_busy(app::App& app, const Arguments& args) {
  if (auto ready = need_engines(app, args); !ready) return ready.take_error();
  return json_answer(any_engine_busy(app.engines));
}

// --- The application ---

void quit_app(app::App& app, const Arguments& args, Responder& responder) {
  if (auto ready = need_engines(app, args); !ready) return responder.answer_error(ready.error());
  app::shutdown_all_engines(app.engines);
  responder.answer_json("null");
  app.shell.exit(0);
}

const std::array kCommands = {
    Command{"get_snapshot", Kind::sync, &get_snapshot},
    Command{"add_paths", Kind::blocking, &add_paths},
    Command{"start", Kind::sync, &start},
    Command{"is_busy", Kind::sync, &is_busy},
    Command{"quit_app", Kind::deferred, nullptr, &quit_app},
};

const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

void answer(Responder& responder, const Answer& result) {
  if (result) {
    responder.answer_json(*result);
  } else {
    responder.answer_error(result.error());
  }
}

// A task owns its request: the arguments and the responder move with it.
struct Task {
  app::App& app;
  const Command& command;
  Json args;
  Responder responder;

  void operator()() {
    const Arguments arguments(command.name, args);
    answer(responder, command.body(app, arguments));
  }
};

}  // namespace

Result<ToolEngine*> engine_for_tool(const Engines& engines, std::string_view tool) {
  auto key = tool_key_from_str(tool);
  ToolEngine* engine = key ? engines.find(*key) : nullptr;
  if (!engine) return fail("Unknown tool: " + std::string(tool));
  return engine;
}

void invoke_handler(app::App& app, std::string name, Json args, Responder responder) {
  const Command* command = find_command(name);
  if (!command) return responder.answer_error("Unknown command: " + name);
  switch (command->kind) {
    case Kind::sync: {
      const Arguments arguments(command->name, args);
      return answer(responder, command->body(app, arguments));
    }
    case Kind::deferred: {
      const Arguments arguments(command->name, args);
      return command->deferred(app, arguments, responder);
    }
    case Kind::async:
      asio::post(app.runtime.io(), Task{app, *command, std::move(args), std::move(responder)});
      return;
    case Kind::blocking:
      asio::post(app.runtime.blocking_pool(),
                 Task{app, *command, std::move(args), std::move(responder)});
      return;
  }
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& command : kCommands) names.push_back(command.name);
  return names;
}

}  // namespace qlx::commands
