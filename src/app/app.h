// The running application: the window shell it is shown in, the state every command reaches
// (the engines, the shared state, the runtime), and start-up, `setup_app`, which builds it all in
// a fixed order before the first command is served.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "app/app_services.h"
#include "app/data_dirs.h"
#include "engine/engine_runtime.h"
#include "engine/tool_engine.h"
#include "platform/keychain.h"
#include "platform/opener.h"
#include "platform/trash.h"
#include "platform/window_shell.h"
#include "round_trip/matter.h"
#include "runtime/worker_config.h"
#include "shared/shared.h"
#include "updater/updater.h"

namespace qlx::app {

// What start-up is given besides the shell; tests replace what would reach the desktop.
struct SetupOptions {
  // The keychain of the matter key; the Secret Service when null.
  std::shared_ptr<platform::Keychain> keychain;
  // Logical processors for the worker budget; the system's count when none.
  std::optional<unsigned> processor_count;
  // Where the program's runtime and worker folders are looked for; `runtime_search_bases()`
  // when none.
  std::optional<std::vector<std::filesystem::path>> search_bases;
  bool purge_stale_matters = true;
  // Opens files and shows them in the file manager; the desktop's when null.
  platform::Opener* opener = nullptr;
};

struct App {
  App(platform::WindowShell& window, DataDirs data_dirs, AppServices app_services = {},
      SetupOptions setup_options = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Tasks still running reach the engines: they end before anything else goes.
  ~App() { runtime.stop(); }

  platform::WindowShell& shell;
  const DataDirs dirs;
  AppServices services;
  SetupOptions options;

  // The asynchronous runtime: engine tasks, worker tasks, asynchronous commands, and its pool for
  // blocking work.
  EngineRuntime runtime;

  // Set by `setup_app`; read-only afterwards.
  Shared shared;
  Engines engines;
  std::shared_ptr<AppRuntime> app_runtime;
  // The matters in the data folder's "keys", under the keychain's key; shared with the purge
  // thread, which may outlive a test's App.
  std::shared_ptr<MatterStore> matters;
  // The name finder's default folder, data folder's "name-model".
  std::optional<std::filesystem::path> name_model_dir;
  // Where replaced originals go: the desktop's Trash, or QLX_TRASH_DIR read once at start-up.
  std::unique_ptr<platform::Trash> trash;
  // The update the last check found, kept for the install.
  updater::PendingUpdate pending_update;
  // The usage sender's loop; stopped and joined with the App.
  std::jthread usage_sender;
  // Set when the Exit handling begins: transfers still running stop at their next piece of data.
  std::atomic<bool> ending{false};
  bool set_up = false;

  platform::Opener& opener() const {
    return options.opener ? *options.opener : platform::system_opener();
  }

  // The downloaded runtimes' folder: local data's "runtime".
  std::filesystem::path runtime_dir() const { return dirs.local_data_dir / "runtime"; }
};

// The setup hook: folders and leftovers, runtime discovery, matters and the name finder, usage
// reporting, the shared state, the five engines restored from their queue files, the runtime
// download when one is due. Runs on the main thread; never fails.
void setup_app(App& app);

// Deletes every entry of `runtime_dir` whose extension is "part" (unfinished downloads and unpack
// folders), without following links. Errors are ignored.
void remove_runtime_leftovers(const std::filesystem::path& runtime_dir);

// The handlers the shell calls for `app`, with `invoke` the command dispatcher.
platform::ShellHandlers app_shell_handlers(
    App& app,
    std::function<void(std::string name, Json args, platform::Responder responder)> invoke);

}  // namespace qlx::app
