// Application updates: the release manifest (`latest.json` at the configured HTTPS endpoint), the
// check for a newer release, and its install: the installer is downloaded with progress events,
// its minisign signature checked against the build's public key, every engine shut down, the
// installer run from a private file with `--passive`, and the program restarted.
//
// latest.json: {"version": "0.4.0", "notes": "…" (optional), "platforms": {"linux-x86_64":
// {"url": "https://…", "signature": "<the whole text of the installer's .minisig file>"}}}
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "engine/tool_engine.h"
#include "platform/events.h"
#include "platform/system.h"

namespace qlx::updater {

inline constexpr std::string_view kUpdateProgressEvent = "app://update-progress";
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

// Build settings; a build without an endpoint or a key does no updates at all.
struct UpdaterConfig {
  std::string endpoint;    // https://…/latest.json
  std::string public_key;  // the minisign public key (its base64 line)
  std::string current_version = QLX_APP_VERSION;
  std::optional<std::filesystem::path> ca_file;  // trust this authority instead of the system's
};
UpdaterConfig built_in_updater_config();

// A release newer than the running version, as the last check that found one saw it.
struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::string url;        // the installer, HTTPS
  std::string signature;  // its .minisig text
};

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};
// The manifest's release for this platform, or what is wrong with it.
Result<Release> parse_release_manifest(std::string_view text);

// Registered at start-up and kept for the whole process; empty until a check finds an update.
class PendingUpdate {
 public:
  std::optional<Update> get() const {
    std::lock_guard lock(mutex_);
    return update_;
  }
  void set(Update update) {
    std::lock_guard lock(mutex_);
    update_ = std::move(update);
  }
  // One install at a time: false when one is already running.
  bool begin_install() { return !installing_.exchange(true); }
  void end_install() { installing_.store(false); }

 private:
  mutable std::mutex mutex_;
  std::optional<Update> update_;
  std::atomic<bool> installing_{false};
};

struct UpdateServices {
  UpdaterConfig config = built_in_updater_config();
  PendingUpdate* pending = nullptr;
  const Engines* engines = nullptr;
  platform::EventEmitter emit;
  // The window shell's restart of the program; called once an installer has succeeded.
  std::function<void()> restart;
  // Where the private folder for the installer is made.
  std::filesystem::path temp_dir = platform::temp_folder();
  // Set when the program ends: a check or a download in progress stops.
  const std::atomic<bool>* cancel = nullptr;
};

// null (no newer release; an earlier find is kept), {version, currentVersion, notes}, or the
// reason the check failed.
Result<Json> check_update(const UpdateServices& services);

// Installs the pending update and restarts. Answers null once the restart has been asked for;
// "Download failed: {}" leaves every engine running; "Install failed: {}" leaves them shut down.
Result<Json> install_update(const UpdateServices& services);

// Checks the installer against the key, writes it to a private file (a 0700 file in a 0700
// folder of its own), runs it without a shell as `<file> --passive` and waits; success when it
// exits with 0. The private folder is removed afterwards.
Status run_installer(std::string_view installer, const Update& update, const UpdaterConfig& config,
                     const std::filesystem::path& temp_dir);

}  // namespace qlx::updater
