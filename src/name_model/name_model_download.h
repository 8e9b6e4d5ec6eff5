// Downloading the name finder's model: the runtime check, the staging folder, the transfer of
// every file with progress events, the digest checks and the installation. Calls block; the
// front end's commands run them on a blocking thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "name_model/name_model.h"
#include "platform/events.h"

namespace qlx::name_model {

inline constexpr std::string_view kProgressEvent = "app://name-model-progress";
inline constexpr std::string_view kChangedEvent = "app://name-model-changed";

// What the runtime check needs of the OCR engine runtime: its interpreter and the environment
// pairs every process started from it gets.
struct RuntimeInterpreter {
  std::filesystem::path python;
  std::vector<std::pair<std::string, std::string>> env;
};

// Which files to fetch and from where. Tests give a small table served by a local server.
struct ModelSource {
  std::vector<ModelFile> files;
  std::string base_url;                          // a file's address is base_url + "/" + remote_path
  std::optional<std::filesystem::path> ca_file;  // trust this authority instead of the system's
};
ModelSource built_in_model_source();

struct DownloadServices {
  ModelSource source = built_in_model_source();
  // The default model folder (see `prepare_default_name_model_dir`); none without a data folder.
  std::optional<std::filesystem::path> default_dir;
  // A copy of the current OCR engine runtime, or the message saying why there is none.
  std::function<Result<RuntimeInterpreter>()> read_runtime;
  platform::EventEmitter emit;
};

// Null once the model is installed (at once when it already is), or the user's message.
Result<Json> download_name_model(const DownloadServices& services);
// Asks a running download to stop before its next piece of data; always null.
Json cancel_name_model();
bool name_model_downloading();

// Compares the SHA-256 of `file` with the row's expected digest.
Status verify_model_file(const std::filesystem::path& file, const ModelFile& row);

}  // namespace qlx::name_model
