/*
 * Fetches the model's files into a staging folder beside the model folder and installs them only
 * after each has passed its digest check. `download_name_model` makes the refusals that need no
 * cleanup, claims the single download slot and hands the rest to `Download`. Whatever comes of
 * that, the staging folder is removed, the slot freed and listeners told, in that order. The slot
 * and the cancel request are process-wide atomics, so other threads can cancel or ask while the
 * download blocks its own.
 */
#include "name_model/name_model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/file_digest.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/quiet_process.h"
#include "platform/system.h"
#include "platform/unique_fd.h"

namespace qlx::name_model {
namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_downloading{false};
std::atomic<bool> g_cancel{false};

constexpr std::string_view kDamaged = "The download is damaged — try again";

using platform::system_error_text;
using Fd = platform::UniqueFd;

// Upper-case digits are refused because `verify_model_file` compares the two texts as they stand.
// The empty digest of a build that was not given one fails on its length.
bool is_digest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void emit_ignoring_failure(const platform::EventEmitter& emit, std::string_view name,
                           const Json& payload) {
  if (emit) (void)emit(name, payload);
}

// The part of a download after the admission checks; the caller cleans up whatever it answers.
class Download {
 public:
  Download(const DownloadServices& services, const ModelFolder& folder, fs::path staging)
      : services_(services), folder_(folder), staging_(std::move(staging)) {
    for (const auto& f : services_.source.files) total_ += f.size;
  }

  Status run(const RuntimeInterpreter& runtime) {
    if (!runtime_can_find_names(runtime)) {
      return fail("Finding names doesn't work on this version of the system");
    }
    (void)platform::remove_path_no_follow(staging_);
    std::error_code ec;
    fs::create_directories(staging_, ec);
    if (ec) return fail(ec.message());

    platform::HttpOptions options;
    options.connect_timeout = std::chrono::seconds(30);
    options.read_timeout = std::chrono::seconds(60);
    options.ca_file = services_.source.ca_file;
    auto client = platform::HttpClient::create(options);
    if (!client) return fail("Download failed: " + client.error());

    for (const auto& row : services_.source.files) {
      if (auto fetched = fetch(*client, row); !fetched) return fetched;
    }
    return install_model(folder_, staging_, services_.source.files);
  }

 private:
  static bool runtime_can_find_names(const RuntimeInterpreter& runtime) {
    // Python's -I ignores PYTHON* variables and the user's own site folder, so neither can supply
    // the packages. A failed import gives a non-zero exit code; that and a failed start both count
    // as unable.
    auto code = platform::run_quietly(
        {runtime.python, {"-I", "-c", "import numpy, onnxruntime, tokenizers"}, runtime.env});
    return code.ok() && *code == 0;
  }

  Status fetch(platform::HttpClient& client, const ModelFile& row) {
    const fs::path file = staging_ / row.local_name;
    Fd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(system_error_text(errno));

    std::uint64_t row_bytes = 0;
    std::optional<Error> own;  // our own reason to stop, as opposed to the transfer's
    auto on_chunk = [&](std::string_view chunk) -> Status {
      if (g_cancel.load()) own = fail("Cancelled");
      if (!own) {
        row_bytes += chunk.size();
        // The excess is never written: a file larger than the table says is not the model.
        if (row_bytes > row.size) own = fail(std::string(kDamaged));
      }
      if (!own) {
        if (auto written = platform::write_all_to_fd(fd.get(), chunk); !written) {
          own = fail("Can't save the download: " + written.error());
        }
      }
      if (own) return *own;
      report_progress(finished_bytes_ + row_bytes);
      return {};
    };
    auto got = client.get(services_.source.base_url + "/" + row.remote_path, on_chunk, &g_cancel);
    if (!got) {
      // A reason set by `on_chunk` is the cause of the stop, so it goes ahead of the client's
      // error. The flag is read again because the client was given it too, and a transfer can end
      // without another chunk.
      if (own) return *own;
      if (g_cancel.load()) return fail("Cancelled");
      return fail("Download failed: " + got.error());
    }
    if (fsync(fd.get()) != 0) return fail(system_error_text(errno));
    finished_bytes_ += row_bytes;
    // The byte count above only stops an excess. A file that ended short gets past it and is
    // refused here, because its digest differs.
    return verify_model_file(file, row);
  }

  void report_progress(std::uint64_t downloaded) {
    // For the published 365,452,872 bytes the step is 1,827,264, so about 200 events go out at
    // most, not one per chunk. The exact total is reported however small the last step, and before
    // the last file's digest is checked.
    if (downloaded == total_ || downloaded - last_sent_ > total_ / 200) {
      last_sent_ = downloaded;
      emit_ignoring_failure(services_.emit, kProgressEvent,
                            Json{{"downloaded", downloaded}, {"total", total_}});
    }
  }

  const DownloadServices& services_;
  const ModelFolder& folder_;
  const fs::path staging_;
  std::uint64_t total_ = 0;
  std::uint64_t finished_bytes_ = 0;
  std::uint64_t last_sent_ = 0;
};

}  // namespace

ModelSource built_in_model_source() {
  return {name_model_files(), name_model_base_url(), std::nullopt};
}

Result<Json> download_name_model(const DownloadServices& services) {
  const auto& files = services.source.files;
  auto folder = name_model_folder(services.default_dir);
  if (folder && model_files_present(folder->path, files)) return Json(nullptr);
  if (!folder) return fail("No place to save the download");
  for (const auto& f : files) {
    if (!is_digest(f.sha256)) {
      return fail(
          "This copy of the app can't download the name finder: it was built without the "
          "model's checksums");
    }
  }
  if (!services.read_runtime) return fail("The OCR engine is not ready");
  auto runtime = services.read_runtime();
  if (!runtime) return runtime.take_error();
  // The exchange lets just one of several callers through. The others return before the cancel
  // flag is cleared, so they cannot undo a cancel meant for the running download.
  if (g_downloading.exchange(true)) return fail("Already downloading");

  g_cancel.store(false);
  const fs::path staging = name_model_staging(folder->path);
  Status outcome = Download(services, *folder, staging).run(*runtime);

  (void)platform::remove_path_no_follow(staging);
  // Freed only once the staging folder is gone: a new download for the same folder uses the same
  // path, and a late removal would take its files. The event comes after, so listeners no longer
  // find this download running.
  g_downloading.store(false);
  emit_ignoring_failure(services.emit, kChangedEvent, Json(nullptr));
  if (!outcome) return outcome.take_error();
  return Json(nullptr);
}

Json cancel_name_model() {
  g_cancel.store(true);
  return Json(nullptr);
}

bool name_model_downloading() {
  return g_downloading.load();
}

Status verify_model_file(const fs::path& file, const ModelFile& row) {
  auto digest = platform::file_sha256_hex(file);
  if (!digest) return digest.take_error();
  if (*digest != row.sha256) return fail(std::string(kDamaged));
  return {};
}

}  // namespace qlx::name_model
