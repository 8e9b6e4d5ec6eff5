/*
 * Installs the pinned runtime from a download or a given archive and reports how that stands. One
 * run at a time is admitted through a flag in the process-wide state, which also carries the
 * cancel request and the last error to the status query. A run obtains the archive, checks size
 * and digest, unpacks into a staging folder and renames it into place. Only then do the
 * configuration holder and the engines receive the new paths, and the other runtimes are deleted
 * last.
 */
#include "runtime_download/runtime_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <system_error>

#include "platform/file_digest.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/system.h"
#include "platform/unique_fd.h"
#include "runtime_download/unpack.h"

namespace qlx::runtime_download {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDamaged = "The download is damaged. Try again.";
constexpr const char* kInterpreter = "python/bin/python3";

using platform::system_error_text;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The emitter may be unset, and an event that can't be delivered must not turn a good install into
// a failed one.
void emit_ignoring_failure(const platform::EventEmitter& emit, std::string_view name,
                           const Json& payload) {
  if (emit) (void)emit(name, payload);
}

// Streams the pinned archive into `file`, checking every piece against the pin's size before it
// is written.
Status download_archive(const RuntimeServices& services, const Pin& pin, const fs::path& file) {
  RuntimeDownloadState& state = runtime_download_state();
  platform::HttpOptions options;
  options.connect_timeout = std::chrono::seconds(30);
  options.read_timeout = std::chrono::seconds(60);
  options.user_agent = services.user_agent;
  options.ca_file = services.ca_file;
  auto client = platform::HttpClient::create(options);
  if (!client) return fail("Download failed: " + client.error());

  // Truncating drops whatever an earlier run left under this name, so each download starts at byte
  // zero.
  platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail("Can't save the download: " + system_error_text(errno));

  std::uint64_t downloaded = 0;
  std::uint64_t last_event = 0;
  std::optional<Error> own;  // our own reason to stop, as opposed to the transfer's
  auto on_chunk = [&](std::string_view chunk) -> Status {
    if (state.cancel.load()) {
      own = fail("Cancelled");
    } else {
      downloaded += chunk.size();
      // The excess is never written: a file larger than the pin says is not the runtime.
      if (downloaded > pin.size) {
        own = fail(std::string(kDamaged));
      } else if (auto written = platform::write_all_to_fd(fd.get(), chunk); !written) {
        own = fail("Can't save the download: " + written.error());
      }
    }
    if (own) return *own;
    // Reports at completion and whenever more than 1/200 of the size has arrived since the last
    // event: for 200,000,000 bytes, each time over 1,000,000 more have come in.
    if (downloaded == pin.size || downloaded - last_event > pin.size / 200) {
      last_event = downloaded;
      emit_ignoring_failure(services.emit, kRuntimeProgressEvent,
                            Json{{"downloaded", downloaded}, {"total", pin.size}});
    }
    return {};
  };
  auto got = client->get(pin.url, on_chunk, &state.cancel);
  if (!got) {
    // Our own reason is more precise than the transfer error it caused, so it is answered first.
    // The client holds the cancel flag too, so a cancelled transfer may end without a reason
    // recorded here.
    if (own) return *own;
    if (state.cancel.load()) return fail("Cancelled");
    return fail("Download failed: " + got.error());
  }
  // Brings late write errors to light before the archive is used. A transfer that ended short is
  // not noticed here; the size check before unpacking catches it.
  if (::fsync(fd.get()) != 0) return fail(system_error_text(errno));
  return {};
}

// Steps after the run has won the `downloading` flag; the caller finishes the run whatever this
// answers.
Status run_install(const RuntimeServices& services, const Pin& pin, const fs::path& root,
                   const std::optional<fs::path>& source, const fs::path& download_file) {
  std::error_code ec;
  // Must precede the download, whose file lies in this folder; opening a file does not create its
  // parents.
  fs::create_directories(root, ec);
  if (ec) return fail("Can't save the OCR engine: " + ec.message());

  fs::path archive = download_file;
  if (source) {
    archive = *source;
  } else if (auto downloaded = download_archive(services, pin, download_file); !downloaded) {
    return downloaded;
  }

  auto installed = verify_and_unpack_runtime(archive, root, pin);
  if (!installed) return installed.take_error();
  // Nothing is published until this succeeds, so a failure leaves the current configuration, the
  // engines and runtimes of other ids as they were.
  auto config = services.config_for_root(*installed);
  if (!config) return config.take_error();

  // Both are registered before anything can start an install; without them the state of the
  // process is not what every other part relies on.
  if (services.app_runtime == nullptr || services.engines == nullptr) std::abort();
  services.app_runtime->set(*config);
  services.engines->for_each(
      [&](ToolKey, ToolEngine& engine) { engine.set_runtime(clone_worker_config(*config)); });
  // Comes last, because until the holder and engines have the new paths, the current configuration
  // may still point into one of these folders.
  remove_other_runtimes(root, pin.id);
  return {};
}

}  // namespace

// Created on first use and never deleted, so a thread still running while the program exits can go
// on using it.
RuntimeDownloadState& runtime_download_state() {
  static RuntimeDownloadState* state = new RuntimeDownloadState();
  return *state;
}

fs::path default_runtime_dir(const fs::path& local_data_dir) {
  return local_data_dir / "runtime";
}

// Looks only for the interpreter in the folder named by the pin's id; no digest is computed again.
// A runtime of another id therefore counts as not installed.
bool runtime_installed(const std::optional<fs::path>& root, const std::optional<Pin>& pin) {
  return root && pin && is_file(*root / pin->id / kInterpreter);
}

Status install_runtime(const RuntimeServices& services, const std::optional<fs::path>& source) {
  if (!services.pin) return fail("This version of the app includes its OCR engine");
  if (!services.root) return fail("No place to save the OCR engine");
  const Pin& pin = *services.pin;
  const fs::path& root = *services.root;
  if (runtime_installed(root, pin)) return {};

  RuntimeDownloadState& state = runtime_download_state();
  // The exchange sets the flag and reads its old value in one step, so one of two simultaneous
  // callers goes on. From here each way out must clear it, or later calls would be refused until
  // the program restarts.
  if (state.downloading.exchange(true)) return fail("Already downloading");
  // A run that finished between the check above and winning the flag has installed the runtime:
  // going on would download it again and delete the folder in use.
  if (runtime_installed(root, pin)) {
    state.downloading.store(false);
    return {};
  }
  // Reset only by the run that won the flag: an old request can't stop this run, and a refused
  // second call can't erase a request meant for the running one.
  state.cancel.store(false);
  {
    std::lock_guard lock(state.mutex);
    state.last_error.reset();
  }

  const fs::path download_file = root / (pin.id + ".tar.zst.part");
  Status outcome = run_install(services, pin, root, source, download_file);

  std::error_code ec;
  // Only the run's own download is removed, after success and failure alike; an imported file
  // stays the user's.
  if (!source) fs::remove(download_file, ec);
  if (!outcome) {
    std::lock_guard lock(state.mutex);
    state.last_error = outcome.error();
  }
  // The error is stored before the flag drops, and the event goes out last, so a listener that
  // asks for the status on the event can find the finished state.
  state.downloading.store(false);
  emit_ignoring_failure(services.emit, kRuntimeChangedEvent, Json(nullptr));
  return outcome;
}

Result<fs::path> verify_and_unpack_runtime(const fs::path& archive, const fs::path& root,
                                           const Pin& pin) {
  std::error_code ec;
  const auto size = fs::file_size(archive, ec);
  if (ec) return fail(ec.message());
  // The cheap size comparison spares hashing a file that can't match. Imported archives pass
  // through the same two checks as downloads.
  if (size != pin.size) return fail(std::string(kDamaged));
  auto digest = platform::file_sha256_hex(archive);
  if (!digest) return digest.take_error();
  if (*digest != pin.sha256) return fail(std::string(kDamaged));

  // Staging sits beside the final folder, so the rename can publish the whole tree in one step:
  // "<id>.part" becomes "<id>". It is cleared first so that leftovers don't mix with the new
  // files.
  const fs::path staging = root / (pin.id + ".part");
  const fs::path final_dir = root / pin.id;
  (void)platform::remove_path_no_follow(staging);
  fs::create_directories(staging, ec);
  if (ec) return fail("Can't save the OCR engine: " + ec.message());

  // An unpack failure leaves the staging folder: the next run or the next start removes it.
  if (auto unpacked = unpack_runtime_archive(archive, staging); !unpacked) {
    return unpacked.take_error();
  }
  // This is the file the installed check looks for; without the test, an install could succeed and
  // still count as missing.
  if (!is_file(staging / kInterpreter)) {
    (void)platform::remove_path_no_follow(staging);
    return fail("This file isn't the OCR engine for this version of the app.");
  }
  // An incomplete earlier install of the same id.
  (void)platform::remove_path_no_follow(final_dir);
  // A folder can't be renamed onto one that still has contents, hence the removal just before.
  fs::rename(staging, final_dir, ec);
  if (ec) return fail("Can't save the OCR engine: " + ec.message());
  return final_dir;
}

// Removes everything in the root except the entry named by the id, plain files and leftover
// ".part" folders included. Paths are collected first because deleting during the walk could
// disturb the iteration.
void remove_other_runtimes(const fs::path& root, const std::string& id) {
  std::error_code ec;
  std::vector<fs::path> others;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != id) others.push_back(it->path());
  }
  // Links among them are removed themselves; whatever they point at is left alone.
  for (const auto& path : others) (void)platform::remove_path_no_follow(path);
}

Result<Json> download_runtime(const RuntimeServices& services) {
  if (auto installed = install_runtime(services, std::nullopt); !installed) {
    return installed.take_error();
  }
  return Json(nullptr);
}

Result<Json> import_runtime(const RuntimeServices& services, const fs::path& path) {
  if (auto installed = install_runtime(services, path); !installed) return installed.take_error();
  return Json(nullptr);
}

// Only sets the flag, which is acted on during the download; the install steps here don't test it
// afterwards. Without a run it has no effect, since the next one clears it.
Json cancel_runtime_download() {
  runtime_download_state().cancel.store(true);
  return Json(nullptr);
}

Json runtime_setup_status(const RuntimeServices& services) {
  RuntimeDownloadState& state = runtime_download_state();
  const auto& pin = services.pin;
  // Merely having the variable set, even to an empty value, turns the prompt for a download off.
  const bool needed =
      pin && !runtime_installed(services.root, pin) && std::getenv("QLX_RUNTIME_DIR") == nullptr;
  std::optional<std::string> error;
  {
    std::lock_guard lock(state.mutex);
    error = state.last_error;
  }
  return Json{{"needed", needed},
              {"downloading", state.downloading.load()},
              {"sizeBytes", pin ? pin->size : 0},
              {"url", pin ? Json(pin->url) : Json(nullptr)},
              {"error", error ? Json(*error) : Json(nullptr)}};
}

// There is no caller to hand the result to, so a failure is written to the stream; success prints
// nothing.
void auto_download_runtime(const RuntimeServices& services, std::ostream& err) {
  if (auto installed = install_runtime(services, std::nullopt); !installed) {
    err << "OCR engine download: " << installed.error() << '\n' << std::flush;
  }
}

}  // namespace qlx::runtime_download
