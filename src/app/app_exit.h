// Closing the main window and ending the program. Work in progress is never killed silently: a
// close, or an exit the window asked for by going away, is refused while a worker runs and the page
// is asked to confirm; the program's own exits (quitting, restarting, a signal) go ahead, and
// every engine is shut down before the process ends.
#pragma once

#include <optional>

#include "app/app.h"

namespace qlx::app {

// True (keep the window open) while any engine is busy; `app://confirm-quit` is then emitted.
bool on_close_requested(App& app);
// True (cancel the exit) for an exit without a code while any engine is busy, as for a close.
bool on_exit_requested(App& app, std::optional<int> code);
// The last step: downloads cancelled, every engine shut down, then the queued usage events sent
// for 2 seconds at most when usage data is on.
void on_exit(App& app);

// `shutdown` on every engine in their order, each to completion.
void shutdown_all_engines(const Engines& engines);

}  // namespace qlx::app
