// The program's entry: the desktop window, or the command harness without a window. The
// commands the page calls are served by `commands`, which the program's own entry hands in.
#pragma once

#include <string>

#include "base/json.h"
#include "platform/window_shell.h"

namespace qlx::app {

struct App;

// Serves one command of the page (its name and arguments) and answers it through the responder.
using CommandHandler = void (*)(App& app, std::string name, Json args,
                                platform::Responder responder);

// The desktop program. "--automation" lets WebKitWebDriver drive the window.
int run(int argc, char** argv, CommandHandler commands);

// The command harness `corvane-bridge`: the same start-up and commands over standard input and
// output (see platform/stdio_shell.h). At the end of its input it quits as `quit_app` does.
int run_bridge(int argc, char** argv, CommandHandler commands);

}  // namespace qlx::app
