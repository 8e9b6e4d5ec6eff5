/*
 * Fills the table of callbacks through which start-up, exit and the commands reach the runtime
 * installer, usage reporting and the updater. Installer and updater calls receive a small bundle
 * of pointers into the App, built anew for each call, and send their events through its shell. The
 * bundles own nothing, so the App must outlive whatever work uses them.
 */
#include <iostream>

#include "analytics/usage_consent.h"
#include "analytics/usage_sender.h"
#include "app/app.h"
#include "app/app_services.h"
#include "name_model/name_model_download.h"
#include "runtime_download/runtime_install.h"
#include "updater/updater.h"

namespace qlx::app {
namespace {

// Captures the shell rather than the App, and answers success whatever becomes of the event.
platform::EventEmitter emitter_of(App& app) {
  platform::WindowShell& shell = app.shell;
  return [&shell](std::string_view name, const Json& payload) -> Status {
    shell.emit(name, payload);
    return {};
  };
}

// app_runtime is null until setup_app has created it, so a bundle made earlier would carry a null
// pointer for good.
runtime_download::RuntimeServices runtime_services(App& app) {
  runtime_download::RuntimeServices services;
  services.root = app.runtime_dir();
  services.app_runtime = app.app_runtime.get();
  services.engines = &app.engines;
  services.emit = emitter_of(app);
  return services;
}

updater::UpdateServices update_services(App& app) {
  updater::UpdateServices services;
  services.pending = &app.pending_update;
  services.engines = &app.engines;
  services.emit = emitter_of(app);
  platform::WindowShell& shell = app.shell;
  services.restart = [&shell] { shell.restart(); };
  // The flag on_exit raises, so ending the program also cancels an update in progress.
  services.cancel = &app.ending;
  return services;
}

}  // namespace

AppServices built_in_services() {
  AppServices s;
  s.runtime_manifest = []() -> std::optional<RuntimePin> {
    const auto& pin = runtime_download::runtime_manifest();
    if (!pin) return std::nullopt;
    return RuntimePin{pin->id, pin->size, pin->url};
  };
  // Ignores the pin it is given and passes the installer's own manifest entry, of which the pin is
  // a reduced copy.
  s.runtime_installed = [](const RuntimePin&, const std::filesystem::path& runtime_dir) {
    return runtime_download::runtime_installed(runtime_dir, runtime_download::runtime_manifest());
  };
  // The bundle is built on the calling thread and copied into the task, so the task itself never
  // reads the App's members to make it.
  s.auto_download_runtime = [](App& app) {
    // The download blocks for as long as it takes: it runs on the blocking pool.
    app.runtime.post_blocking("OCR engine download", [services = runtime_services(app)] {
      runtime_download::auto_download_runtime(services, std::cerr);
    });
  };

  s.cancel_downloads = [] {
    (void)runtime_download::cancel_runtime_download();
    (void)name_model::cancel_name_model();
  };

  s.usage_endpoint = analytics::built_in_usage_endpoint();
  s.read_prefs = [](const std::filesystem::path& file) {
    return analytics::read_usage_prefs(file);
  };
  s.app_started_event = []() -> std::optional<UsageEvent> { return UsageEvent{AppStartedEvent{}}; };
  s.start_usage_send_loop = [](App& app, std::shared_ptr<UsageState> usage) {
    // The thread keeps its own share of the usage state. Storing it in the App lets exit stop and
    // join it.
    app.usage_sender = std::jthread([usage = std::move(usage)](std::stop_token stop) {
      try {
        analytics::usage_send_loop(usage, analytics::UsageSendOptions{}, std::move(stop));
      } catch (...) {
        report_escaped_exception("Usage data", std::current_exception());
      }
    });
  };
  s.flush_usage_with_timeout = [](App& app, UsageState& usage) {
    // The loop's own send must not run beside the last one.
    app.usage_sender.request_stop();
    // Not joinable when the loop was never started, as without an endpoint. The wait here is
    // outside the flush's time limit, so it relies on the stop request ending a send in flight.
    if (app.usage_sender.joinable()) app.usage_sender.join();
    analytics::flush_usage_with_timeout(usage, analytics::UsageSendOptions{});
  };

  s.runtime_setup_status = [](App& app) -> Result<Json> {
    return runtime_download::runtime_setup_status(runtime_services(app));
  };
  s.download_runtime = [](App& app) {
    return runtime_download::download_runtime(runtime_services(app));
  };
  s.import_runtime = [](App& app, const std::string& path) {
    return runtime_download::import_runtime(runtime_services(app), path);
  };
  s.cancel_runtime_download = [](App&) -> Result<Json> {
    return runtime_download::cancel_runtime_download();
  };
  s.check_update = [](App& app) { return updater::check_update(update_services(app)); };
  s.install_update = [](App& app) { return updater::install_update(update_services(app)); };
  // The usage pointer is null before setup_app has run; the status call answers that case with an
  // error.
  s.analytics_status = [](App& app) { return analytics::analytics_status(app.shared.usage.get()); };
  s.set_analytics = [](App& app, bool enabled) {
    return analytics::set_analytics(app.shared.usage.get(), enabled);
  };
  return s;
}

}  // namespace qlx::app
