// What start-up, exit and the commands use of the OCR engine runtime's installer, of usage
// reporting and of the updater. Those services are wired in here; an entry left empty means the
// service is not in this program, and start-up and the commands then behave as for a build
// without it (no manifest entry, usage data unavailable, the commands answer that it is missing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "shared/usage_state.h"

namespace qlx::app {

struct App;

// The runtime manifest's entry for this platform, as start-up reads it.
struct RuntimePin {
  std::string id;
  std::uint64_t size = 0;  // bytes of the archive
  std::string url;
};

struct AppServices {
  // --- The OCR engine runtime's installer ---
  // The built-in manifest's entry for this platform.
  std::function<std::optional<RuntimePin>()> runtime_manifest;
  // Whether that runtime is installed in `runtime_dir` (the "runtime" folder of local data).
  std::function<bool(const RuntimePin& pin, const std::filesystem::path& runtime_dir)>
      runtime_installed;
  // Starts the download at start-up without waiting for it.
  std::function<void(App& app)> auto_download_runtime;
  // At exit: the runtime and name-finder downloads stop at their next piece of data.
  std::function<void()> cancel_downloads;

  // --- Usage reporting ---
  // The usage-events address (HTTPS, path /v1/events); none: usage data is unavailable.
  std::optional<std::string> usage_endpoint;
  // The consent stored in analytics.json (both false when missing or unreadable).
  std::function<Prefs(const std::filesystem::path& analytics_json)> read_prefs;
  // The usage event of the program's start.
  std::function<std::optional<UsageEvent>()> app_started_event;
  // Starts the 60-second sending loop (its first pass at once).
  std::function<void(App& app, std::shared_ptr<UsageState> usage)> start_usage_send_loop;
  // At exit, with usage data on: sends what is queued, for 2 seconds at most.
  std::function<void(App& app, UsageState& usage)> flush_usage_with_timeout;

  // --- Commands of these services: each answers its JSON result or the user's message ---
  std::function<Result<Json>(App& app)> runtime_setup_status;
  std::function<Result<Json>(App& app)> download_runtime;  // runs on the blocking pool
  std::function<Result<Json>(App& app, const std::string& path)> import_runtime;  // blocking pool
  std::function<Result<Json>(App& app)> cancel_runtime_download;
  std::function<Result<Json>(App& app)> check_update;    // asynchronous
  std::function<Result<Json>(App& app)> install_update;  // asynchronous
  std::function<Result<Json>(App& app)> analytics_status;
  std::function<Result<Json>(App& app, bool enabled)> set_analytics;
};

// The services built into this program: the runtime installer, usage reporting and the updater.
AppServices built_in_services();

}  // namespace qlx::app
