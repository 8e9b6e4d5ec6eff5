/*
 * Finds, downloads and runs a newer release. check_update reads the manifest, compares versions
 * and stores a newer release in the shared PendingUpdate; install_update takes it from there, so a
 * check must have found one first. The install downloads and verifies, shuts the engines down,
 * verifies again, runs the installer and asks for a restart, stopping at the first failure. A flag
 * in PendingUpdate keeps two installs from overlapping.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/quiet_process.h"
#include "platform/system.h"
#include "platform/unique_fd.h"
#include "updater/minisign.h"
#include "updater/version.h"

#ifndef QLX_UPDATE_ENDPOINT
#define QLX_UPDATE_ENDPOINT ""
#endif
#ifndef QLX_UPDATE_PUBLIC_KEY
#define QLX_UPDATE_PUBLIC_KEY ""
#endif

namespace qlx::updater {
namespace fs = std::filesystem;

namespace {

// A release manifest is a few lines; anything far larger is not one.
constexpr std::size_t kManifestLimit = 1 << 20;

bool is_https(std::string_view url) {
  return url.starts_with("https://");
}

// A missing member and one that isn't text give the same error. `key` is the JSON name and `what`
// the wording shown: "url" is reported as "no installer address".
Result<std::string> text_member(const Json& object, std::string_view key, std::string_view what) {
  const Json* member = find_member(object, key);
  if (member == nullptr || !member->is_string()) {
    return fail("The release manifest has no " + std::string(what));
  }
  return member->get<std::string>();
}

// Shared by the manifest check and the installer download, so both keep the same time limits and
// trust the same authority.
Result<platform::HttpClient> make_client(const UpdaterConfig& config) {
  platform::HttpOptions options;
  options.connect_timeout = std::chrono::seconds(30);
  options.read_timeout = std::chrono::seconds(60);
  options.user_agent = "CorvanePDFTools/" + config.current_version;
  options.ca_file = config.ca_file;
  return platform::HttpClient::create(options);
}

Status configured(const UpdaterConfig& config) {
  if (config.endpoint.empty() || config.public_key.empty()) {
    return fail("Updates aren't set up in this build");
  }
  return {};
}

// The installer in memory, with one progress event per piece received.
Result<std::string> download_installer(const UpdateServices& services, const Update& update) {
  auto client = make_client(services.config);
  if (!client) return client.take_error();
  std::string installer;
  // Filled by `on_length` and read by `on_chunk`. It stays empty when no length is announced, and
  // progress then reports a null total.
  std::optional<std::uint64_t> total;
  auto on_length = [&total](std::optional<std::uint64_t> announced) { total = announced; };
  auto on_chunk = [&](std::string_view chunk) -> Status {
    // Added before the event goes out, so that "downloaded" includes this piece.
    installer.append(chunk);
    if (services.emit) {
      (void)services.emit(
          kUpdateProgressEvent,
          Json{{"downloaded", installer.size()}, {"total", total ? Json(*total) : Json(nullptr)}});
    }
    return {};
  };
  auto got = client->get(update.url, on_chunk, services.cancel, on_length);
  if (!got) {
    // A status from 400 up is reported by its number; other failures keep the client's own text.
    if (client->last_status() >= 400) {
      return fail("Download request failed with status: " + std::to_string(client->last_status()));
    }
    return got.take_error();
  }
  // Verified in memory, before anything is written and while the engines still run, so a bad
  // download costs the user no running work.
  if (auto valid = verify_minisign(installer, update.signature, services.config.public_key);
      !valid) {
    return valid.take_error();
  }
  return installer;
}

// A folder only this user can enter, made fresh for one installer run.
Result<fs::path> make_private_folder(const fs::path& parent) {
  // mkdtemp writes the real name over the X's, so it needs a writable buffer, which afterwards
  // holds the folder's path. It creates the folder with mode 0700.
  std::string templ = (parent / "corvane-pdf-tools-update-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return fail(platform::system_error_text(errno));
  return fs::path(templ);
}

}  // namespace

UpdaterConfig built_in_updater_config() {
  UpdaterConfig config;
  config.endpoint = QLX_UPDATE_ENDPOINT;
  config.public_key = QLX_UPDATE_PUBLIC_KEY;
  return config;
}

Result<Release> parse_release_manifest(std::string_view text) {
  auto manifest = parse_json(text);
  if (!manifest) return fail("The release manifest is damaged: " + manifest.error());
  if (!manifest->is_object()) return fail("The release manifest is damaged");
  Release release;
  auto version = text_member(*manifest, "version", "version");
  if (!version) return version.take_error();
  release.version = *version;
  // Notes are a courtesy: a value that isn't text counts as absent, whereas version, address and
  // signature are required.
  if (const Json* notes = find_member(*manifest, "notes"); notes != nullptr && notes->is_string()) {
    release.notes = notes->get<std::string>();
  }
  const Json* platforms = find_member(*manifest, "platforms");
  // No platform table, a table of the wrong type and a missing entry all end as null and share one
  // message.
  const Json* entry = platforms != nullptr && platforms->is_object()
                          ? find_member(*platforms, kUpdatePlatformKey)
                          : nullptr;
  if (entry == nullptr || !entry->is_object()) {
    return fail("The release has no installer for this system");
  }
  auto url = text_member(*entry, "url", "installer address");
  if (!url) return url.take_error();
  auto signature = text_member(*entry, "signature", "installer signature");
  if (!signature) return signature.take_error();
  if (!is_https(*url)) return fail("The release's installer address is not HTTPS");
  release.url = *url;
  release.signature = *signature;
  return release;
}

Result<Json> check_update(const UpdateServices& services) {
  const UpdaterConfig& config = services.config;
  if (auto ok = configured(config); !ok) return ok.take_error();
  auto client = make_client(config);
  if (!client) return client.take_error();
  std::string text;
  auto got = client->get(
      config.endpoint,
      [&text](std::string_view chunk) -> Status {
        // Tested before the piece is added, so `text` stays within 1,048,576 bytes.
        if (text.size() + chunk.size() > kManifestLimit)
          return fail("The release manifest is too large");
        text.append(chunk);
        return {};
      },
      services.cancel);
  if (!got) return fail("Could not check for updates: " + got.error());
  auto release = parse_release_manifest(text);
  if (!release) return release.take_error();
  auto newest = parse_version(release->version);
  if (!newest) return fail("The release manifest's version: " + newest.error());
  auto running = parse_version(config.current_version);
  if (!running) return fail("This build's version: " + running.error());
  // An equal version is no update: "1.2" in the manifest against a running "1.2.0" answers null.
  if (compare_versions(*newest, *running) <= 0) return Json(nullptr);

  Update update{release->version, config.current_version, release->notes, release->url,
                release->signature};
  // Built before `update` is moved into the pending slot below, because the move empties its
  // texts.
  Json info{{"version", update.version},
            {"currentVersion", update.current_version},
            {"notes", update.notes ? Json(*update.notes) : Json(nullptr)}};
  if (services.pending == nullptr) std::abort();  // registered before the window opens
  services.pending->set(std::move(update));
  return info;
}

Status run_installer(std::string_view installer, const Update& update, const UpdaterConfig& config,
                     const fs::path& temp_dir) {
  // Checked again right before it runs: nothing unchecked is ever started.
  if (auto valid = verify_minisign(installer, update.signature, config.public_key); !valid) {
    return valid;
  }
  auto folder = make_private_folder(temp_dir);
  if (!folder) return folder.take_error();
  const fs::path file = *folder / "installer";
  // Wrapped in a lambda so that each early return still reaches the removal of the folder below.
  Status outcome = [&]() -> Status {
    // O_EXCL refuses a name that already exists, O_NOFOLLOW a link in its place, and O_CLOEXEC
    // keeps the descriptor out of the installer's process. The mode makes the file executable for
    // its owner.
    platform::UniqueFd fd(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd.valid()) return fail(platform::system_error_text(errno));
    if (auto written = platform::write_all_to_fd(fd.get(), installer); !written) return written;
    if (::fsync(fd.get()) != 0) return fail(platform::system_error_text(errno));
    // Closed before the start, because Linux refuses to execute a file that is still open for
    // writing.
    fd.reset();
    auto code = platform::run_quietly({file, {"--passive"}, {}});
    if (!code) return code.take_error();
    if (*code != 0) return fail("The installer ended with code " + std::to_string(*code));
    return {};
  }();
  (void)platform::remove_path_no_follow(*folder);
  return outcome;
}

Result<Json> install_update(const UpdateServices& services) {
  if (services.pending == nullptr || services.engines == nullptr) std::abort();
  // A copy taken under the lock, so a check that finds another release meanwhile doesn't change
  // what is being installed.
  const auto update = services.pending->get();
  if (!update) return fail("No update available. Check for updates first.");
  if (auto ok = configured(services.config); !ok) return ok.take_error();
  // Comes after the checks that can refuse, so that those returns have no flag to clear.
  if (!services.pending->begin_install()) return fail("An update is already being installed");
  // Clears the flag on every return from here on, so a failed download or installer can be tried
  // again.
  struct EndInstall {
    PendingUpdate& pending;
    ~EndInstall() { pending.end_install(); }
  } end_install{*services.pending};

  auto installer = download_installer(services, *update);
  if (!installer) return fail("Download failed: " + installer.error());

  // No worker may be left running and every queue must be saved before the program is replaced.
  services.engines->for_each([](ToolKey, ToolEngine& engine) { engine.shutdown(); });

  if (auto installed = run_installer(*installer, *update, services.config, services.temp_dir);
      !installed) {
    return fail("Install failed: " + installed.error());
  }
  if (services.restart) services.restart();
  return Json(nullptr);
}

}  // namespace qlx::updater
