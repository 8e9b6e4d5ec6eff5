/*
 * Builds the application's state in a fixed order and ties the shell's callbacks to it. When the
 * shell calls the setup handler, setup_app clears leftovers, looks for a runtime, creates the
 * matters, usage and shared state, and hands them to restore_engines. The handlers and the event
 * sink factory hold references to the one App, so it must outlive them.
 */
#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "app/app_config.h"
#include "app/app_event_sink.h"
#include "app/app_exit.h"
#include "app/restore_engines.h"
#include "app/runtime_discovery.h"
#include "engine/keep_awake.h"
#include "name_model/name_model.h"
#include "platform/files.h"
#include "platform/system.h"
#include "round_trip/matter.h"
#include "round_trip/matter_key.h"
#include "round_trip/matters.h"
#include "runtime/worker_process.h"

namespace qlx::app {
namespace fs = std::filesystem;

// Only stores what it is given; the engines, matters and shared state stay empty until setup_app
// runs.
App::App(platform::WindowShell& window, DataDirs data_dirs, AppServices app_services,
         SetupOptions setup_options)
    : shell(window),
      dirs(std::move(data_dirs)),
      services(std::move(app_services)),
      options(std::move(setup_options)) {}

// Errors end the walk silently, so a folder that does not exist yet simply has nothing to remove.
// Only the last extension counts: "a.zip.part" goes, "a.part.zip" stays.
void remove_runtime_leftovers(const fs::path& runtime_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(runtime_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    // ".part" alone is a hidden name without an extension, and stays.
    if (name == ".." || name.extension() != ".part") continue;
    (void)platform::remove_path_no_follow(it->path());
  }
}

namespace {

// The detached thread owns a share of the store, so the store lives until the purge ends.
// Exceptions are caught inside the thread because one leaving its function would terminate the
// process.
void start_purge_thread(std::shared_ptr<MatterStore> matters) {
  try {
    std::thread([matters = std::move(matters)] {
      try {
        purge_stale_matters(*matters);
      } catch (...) {
        report_escaped_exception("Matter purge", std::current_exception());
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "Could not start a thread: %s\n", e.what());
    std::abort();
  }
}

std::shared_ptr<UsageState> make_usage_state(App& app) {
  const fs::path prefs_path = app.dirs.data_dir / "analytics.json";
  const Prefs prefs = app.services.read_prefs ? app.services.read_prefs(prefs_path) : Prefs{};
  auto usage = std::make_shared<UsageState>(app.dirs.data_dir, app.services.usage_endpoint,
                                            std::string(kAppVersion), prefs);
  // Recorded before the loop starts, so that the loop's immediate first pass can already find the
  // event.
  if (app.services.app_started_event) {
    if (auto event = app.services.app_started_event()) usage->record_usage_event(*event);
  }
  if (usage->endpoint && usage->version && app.services.start_usage_send_loop) {
    app.services.start_usage_send_loop(app, usage);
  }
  return usage;
}

}  // namespace

void setup_app(App& app) {
  const fs::path& data_dir = app.dirs.data_dir;

  remove_runtime_leftovers(app.runtime_dir());
  // Folders of workers that a crash left behind; those of another running copy stay.
  remove_abandoned_worker_folders();

  std::optional<RuntimePin> pin;
  if (app.services.runtime_manifest) pin = app.services.runtime_manifest();
  DiscoveryInputs discovery = system_discovery_inputs(app.runtime_dir(), pin);
  if (app.options.search_bases) discovery.search_bases = *app.options.search_bases;
  // A failed discovery does not stop start-up: the Result goes unchecked to the engines and to
  // AppRuntime, error included.
  Result<WorkerConfig> runtime = discover_runtime(discovery);

  app.name_model_dir = name_model::prepare_default_name_model_dir(data_dir);
  app.matters = std::make_shared<MatterStore>(
      data_dir / "keys",
      app.options.keychain ? app.options.keychain : platform::secret_service_keychain(),
      std::string(kAppIdentifier), platform::system_clock());
  app.trash = platform::trash_from_environment();

  if (app.options.purge_stale_matters) start_purge_thread(app.matters);

  auto usage = make_usage_state(app);

  const unsigned processors =
      app.options.processor_count.value_or(platform::logical_processor_count());
  app.shared = Shared{std::make_shared<WorkerBudget>(processors), std::make_shared<KeepAwake>(),
                      std::move(usage)};

  // The matters and the trash are lent as bare pointers and stay owned by the App, so both must
  // exist before this point. The same processor count goes here and to the worker budget.
  RestoreInputs restore{data_dir,
                        app.shared,
                        runtime,
                        [&app] { return std::make_unique<AppEventSink>(app.shell); },
                        ToolServices{app.matters.get(), app.name_model_dir},
                        app.trash.get(),
                        processors};
  restore_engines(app.engines, app.runtime, restore);

  app.app_runtime = std::make_shared<AppRuntime>(runtime);
  app.set_up = true;

  // Comes last because the download service uses app_runtime and the engines set above.
  // QLX_RUNTIME_DIR suppresses the download even when set to an empty value, and without a
  // runtime_installed service the runtime counts as not installed.
  if (pin && std::getenv("QLX_RUNTIME_DIR") == nullptr && app.services.auto_download_runtime &&
      !(app.services.runtime_installed &&
        app.services.runtime_installed(*pin, app.runtime_dir()))) {
    app.services.auto_download_runtime(app);
  }
}

// Making the handlers sets nothing up; that waits until the shell calls setup.
platform::ShellHandlers app_shell_handlers(
    App& app,
    std::function<void(std::string name, Json args, platform::Responder responder)> invoke) {
  platform::ShellHandlers handlers;
  handlers.setup = [&app] { setup_app(app); };
  handlers.close_requested = [&app] { return on_close_requested(app); };
  handlers.exit_requested = [&app](std::optional<int> code) {
    return on_exit_requested(app, code);
  };
  handlers.exit = [&app] { on_exit(app); };
  handlers.invoke = std::move(invoke);
  return handlers;
}

}  // namespace qlx::app
