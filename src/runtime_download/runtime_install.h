// Installing the OCR engine runtime: downloading the pinned archive (or taking one the user
// chose), checking its size and SHA-256, unpacking it into a staging folder, moving it into place
// and handing the new worker configuration to `AppRuntime` and to every engine, so queues run
// with it without a restart. One install runs at a time in the whole process. Calls block; the
// commands and the start-up download run them on a blocking thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "engine/tool_engine.h"
#include "platform/events.h"
#include "runtime/worker_config.h"
#include "runtime_download/manifest.h"

namespace qlx::runtime_download {

inline constexpr std::string_view kRuntimeProgressEvent = "app://runtime-progress";
inline constexpr std::string_view kRuntimeChangedEvent = "app://runtime-changed";

// Process-wide, created on first use and never freed.
struct RuntimeDownloadState {
  std::atomic<bool> downloading{false};   // an install run is in progress
  std::atomic<bool> cancel{false};        // the user asked to stop the download
  std::mutex mutex;                       // guards `last_error`
  std::optional<std::string> last_error;  // the failure of the last finished run
};
RuntimeDownloadState& runtime_download_state();

// Everything an install needs from its owner. Start-up builds it once; tests give their own
// pin, folder, engines and certificate authority.
struct RuntimeServices {
  std::optional<Pin> pin = runtime_manifest();
  // The runtime root ("runtime" in the local data folder); none: there is no place to install.
  std::optional<std::filesystem::path> root;
  AppRuntime* app_runtime = nullptr;
  const Engines* engines = nullptr;
  platform::EventEmitter emit;
  std::string user_agent = std::string("CorvanePDFTools/") + QLX_APP_VERSION;
  std::optional<std::filesystem::path> ca_file;  // trust this authority instead of the system's
  // How an installed folder becomes a worker configuration.
  std::function<Result<WorkerConfig>(const std::filesystem::path&)> config_for_root =
      worker_config_for_root;
};

// The runtime root inside the local data folder.
std::filesystem::path default_runtime_dir(const std::filesystem::path& local_data_dir);

// True when there is a root and a pin and <root>/<id>/python/bin/python3 is a file.
bool runtime_installed(const std::optional<std::filesystem::path>& root,
                       const std::optional<Pin>& pin);

// Installs the pinned runtime, downloading it when `source` is none; the chosen file itself is
// only read. Succeeds at once when the runtime is already installed.
Status install_runtime(const RuntimeServices& services,
                       const std::optional<std::filesystem::path>& source);

// Checks the archive's size and digest against the pin, unpacks it into <root>/<id>.part and
// renames that to <root>/<id>, which it answers.
Result<std::filesystem::path> verify_and_unpack_runtime(const std::filesystem::path& archive,
                                                        const std::filesystem::path& root,
                                                        const Pin& pin);

// Deletes every entry of the root but the folder named `id`; reports nothing.
void remove_other_runtimes(const std::filesystem::path& root, const std::string& id);

// Commands of the front end.
Result<Json> download_runtime(const RuntimeServices& services);
Result<Json> import_runtime(const RuntimeServices& services, const std::filesystem::path& path);
// Asks a running download to stop at its next piece of data; null at once.
Json cancel_runtime_download();
// {needed, downloading, sizeBytes, url, error}.
Json runtime_setup_status(const RuntimeServices& services);

// The download start-up runs when the pinned runtime is missing: its failure becomes one line on
// `err` ("OCR engine download: {}").
void auto_download_runtime(const RuntimeServices& services, std::ostream& err);

}  // namespace qlx::runtime_download
