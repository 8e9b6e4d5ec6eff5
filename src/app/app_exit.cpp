/*
 * Lets a close or exit through only when no engine is busy, and runs the final teardown, with
 * usage data last.
 */
#include "app/app_exit.h"

#include "app/app_config.h"

namespace qlx::app {

void shutdown_all_engines(const Engines& engines) {
  engines.for_each([](ToolKey, ToolEngine& engine) { engine.shutdown(); });
}

bool on_close_requested(App& app) {
  if (!app.engines.any_busy()) return false;
  app.shell.emit(kConfirmQuitEvent, nullptr);
  return true;
}

bool on_exit_requested(App& app, std::optional<int> code) {
  // Any code, even 0, lets the exit go ahead without asking the engines.
  if (code) return false;
  return on_close_requested(app);
}

void on_exit(App& app) {
  // Set before the blocking steps, so an update transfer watching this flag can stop meanwhile.
  app.ending = true;
  if (app.services.cancel_downloads) app.services.cancel_downloads();
  shutdown_all_engines(app.engines);
  if (!app.shared.usage || !app.services.flush_usage_with_timeout) return;
  UsageState& usage = *app.shared.usage;
  const bool available = usage.endpoint && usage.version;
  const bool enabled = usage.locked([](UsageState::Queue& q) { return q.enabled; });
  if (available && enabled) app.services.flush_usage_with_timeout(app, usage);
}

}  // namespace qlx::app
