// The program's entry: the desktop window, or the command harness without a window.
#pragma once

namespace qlx::app {

// The desktop program. "--automation" lets WebKitWebDriver drive the window.
int run(int argc, char** argv);

// The command harness `corvane-bridge`: the same start-up and commands over standard input and
// output (see platform/stdio_shell.h). At the end of its input it quits as `quit_app` does.
int run_bridge(int argc, char** argv);

}  // namespace qlx::app
