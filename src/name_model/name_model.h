// The name finder's model: the folder it lives in, the files that make it up, whether it is
// installed, and removing it. Downloading it is in name_model_download.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qlx::name_model {

// One file of the model: its name in the model folder, its path below the download address, its
// exact size and its expected SHA-256 (64 lowercase hexadecimal digits).
struct ModelFile {
  std::string local_name;
  std::string remote_path;
  std::uint64_t size = 0;
  std::string sha256;
};

// Bytes of the published model: both files together. The status command reports it.
inline constexpr std::uint64_t kNameModelTotalBytes = 365'452'872;

// The published model's files, the tokenizer first: downloads fetch and install them in this
// order. A digest is empty when the build was not given it.
const std::vector<ModelFile>& name_model_files();

// Where the published files are fetched from: scheme, host and the path of the fixed revision.
std::string name_model_base_url();

// The default model folder, `data_dir`/name-model, which its owner (the application shell) works
// out once at start-up and hands to every call below as `default_dir`. Deletes a staging folder
// left beside it by a download that was cut off, ignoring errors.
std::filesystem::path prepare_default_name_model_dir(const std::filesystem::path& data_dir);

struct ModelFolder {
  std::filesystem::path path;
  // The default folder is entirely ours and may be deleted whole; a folder the user named with
  // QLX_NAME_MODEL_DIR may hold other files, so only the model's own files are touched there.
  bool ours = false;
};

// The model folder, worked out anew at every call: QLX_NAME_MODEL_DIR when set and not empty,
// else `default_dir`, else none. A path without a final name (the root) is none.
std::optional<ModelFolder> name_model_folder(
    const std::optional<std::filesystem::path>& default_dir);
std::optional<std::filesystem::path> name_model_dir(
    const std::optional<std::filesystem::path>& default_dir);

// The download's staging folder beside `dir`: its extension set to "part" (name-model.part,
// pii.v2 -> pii.part, .models -> .models.part).
std::filesystem::path name_model_staging(const std::filesystem::path& dir);

// True when every file of `files` is in `dir` (links followed) with exactly its size. Contents
// are not checked here; the download checks them before anything is installed.
bool model_files_present(const std::filesystem::path& dir, const std::vector<ModelFile>& files);
bool name_model_installed(const std::optional<std::filesystem::path>& default_dir);

// Deletes the model from `folder`: the default folder whole, otherwise only the model's files and
// then the folder when nothing else is left in it. Links are removed, never followed.
Status delete_model(const ModelFolder& folder, const std::vector<ModelFile>& files);

// Puts the verified files of `staging` in place of the model in `folder`. The default folder is
// replaced whole by renaming `staging` onto it; so is a folder of the user's that holds nothing
// but the model. Into any other folder the files are moved one by one, in table order, and
// `staging` is left for the caller to delete.
Status install_model(const ModelFolder& folder, const std::filesystem::path& staging,
                     const std::vector<ModelFile>& files);

// Commands of the front end.
// {downloading, installed, sizeBytes}.
Json name_model_status(const std::optional<std::filesystem::path>& default_dir);
// Refuses while `any_engine_busy` answers true; null when there is no model folder.
Result<Json> remove_name_model(const std::optional<std::filesystem::path>& default_dir,
                               const std::function<bool()>& any_engine_busy);

}  // namespace qlx::name_model
