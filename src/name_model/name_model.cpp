/*
 * Locates, checks, removes and installs the folder of name model files. The location is worked out
 * anew on each request, from an environment variable or else the default folder, and `ours`
 * records which. That flag governs deletion and installation: the default folder is removed or
 * replaced whole, while in a folder the user named only the listed model files may be touched.
 * Installation expects a filled staging folder whose files are already verified, and moves them by
 * renaming.
 */
#include "name_model/name_model.h"

#include <cstdlib>
#include <system_error>

#include "name_model/name_model_download.h"
#include "platform/files.h"

namespace qlx::name_model {
namespace fs = std::filesystem;

namespace {

// A model folder must have a final name: the staging folder is made from it, beside it.
std::optional<fs::path> usable_folder(const fs::path& given) {
  std::error_code ec;
  fs::path p = fs::absolute(given, ec);
  if (ec) return std::nullopt;
  p = p.lexically_normal();
  // "/models/pii/" would otherwise put the staging folder inside the model folder.
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  // A bare root such as "/" has no final name and is refused.
  if (!p.has_filename() || p.filename() == "." || p.filename() == "..") return std::nullopt;
  return p;
}

bool is_model_file(const fs::path& name, const std::vector<ModelFile>& files) {
  for (const auto& f : files) {
    if (name == f.local_name) return true;
  }
  return false;
}

// An empty folder passes. A listing error counts as a no, so a folder that can't be read through
// is not taken for a pure model folder.
bool holds_only_model_files(const fs::path& dir, const std::vector<ModelFile>& files) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_model_file(it->path().filename(), files)) return false;
  }
  return !ec;
}

}  // namespace

// Clears whatever stands at the staging path, so it must run before new files are staged there.
// The model folder itself is not created.
fs::path prepare_default_name_model_dir(const fs::path& data_dir) {
  fs::path dir = data_dir / "name-model";
  (void)platform::remove_path_no_follow(name_model_staging(dir));
  return dir;
}

std::optional<ModelFolder> name_model_folder(const std::optional<fs::path>& default_dir) {
  // An empty value would mean the current folder, which is nobody's model folder.
  if (const char* env = std::getenv("QLX_NAME_MODEL_DIR"); env != nullptr) {
    // A variable that is set but unusable means no folder at all; it does not fall back to the
    // default.
    if (*env == '\0') return std::nullopt;
    auto dir = usable_folder(env);
    if (!dir) return std::nullopt;
    return ModelFolder{*dir, false};
  }
  if (!default_dir) return std::nullopt;
  return ModelFolder{*default_dir, true};
}

std::optional<fs::path> name_model_dir(const std::optional<fs::path>& default_dir) {
  auto folder = name_model_folder(default_dir);
  if (!folder) return std::nullopt;
  return folder->path;
}

fs::path name_model_staging(const fs::path& dir) {
  fs::path staging = dir;
  // Keeps the parent folder and swaps any extension: "name-model" gives "name-model.part".
  staging.replace_extension(".part");
  return staging;
}

// Compares sizes alone and reads no contents. One missing file or a size off by a byte gives
// false.
bool model_files_present(const fs::path& dir, const std::vector<ModelFile>& files) {
  for (const auto& f : files) {
    std::error_code ec;
    const auto size = fs::file_size(dir / f.local_name, ec);
    if (ec || size != f.size) return false;
  }
  return true;
}

bool name_model_installed(const std::optional<fs::path>& default_dir) {
  auto dir = name_model_dir(default_dir);
  return dir && model_files_present(*dir, name_model_files());
}

Status delete_model(const ModelFolder& folder, const std::vector<ModelFile>& files) {
  std::error_code ec;
  if (folder.ours) return platform::remove_path_no_follow(folder.path);
  for (const auto& f : files) {
    // A file already gone is no error, so a deletion that stopped halfway can be run again.
    fs::remove(folder.path / f.local_name, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  }
  const auto st = fs::symlink_status(folder.path, ec);
  // The link itself was examined, so a user's link to a folder stays; a real folder goes only once
  // it is empty.
  if (ec || !fs::is_directory(st)) return {};
  fs::directory_iterator it(folder.path, ec);
  if (!ec && it == fs::directory_iterator()) {
    fs::remove(folder.path, ec);
    if (ec) return fail(ec.message());
  }
  return {};
}

Json name_model_status(const std::optional<fs::path>& default_dir) {
  return Json{{"downloading", name_model_downloading()},
              {"installed", name_model_installed(default_dir)},
              {"sizeBytes", kNameModelTotalBytes}};
}

Result<Json> remove_name_model(const std::optional<fs::path>& default_dir,
                               const std::function<bool()>& any_engine_busy) {
  if (any_engine_busy && any_engine_busy()) return fail("Wait until no files are being processed");
  auto folder = name_model_folder(default_dir);
  if (!folder) return Json(nullptr);
  std::error_code ec;
  const auto st = fs::symlink_status(folder->path, ec);
  // Nothing to delete counts as success, with the same null result as a real deletion.
  if (ec || !fs::exists(st)) return Json(nullptr);
  if (auto deleted = delete_model(*folder, name_model_files()); !deleted) {
    return deleted.take_error();
  }
  return Json(nullptr);
}

Status install_model(const ModelFolder& folder, const fs::path& staging,
                     const std::vector<ModelFile>& files) {
  std::error_code ec;
  bool whole = true;
  if (folder.ours) {
    (void)platform::remove_path_no_follow(folder.path);
  } else {
    const auto st = fs::symlink_status(folder.path, ec);
    if (fs::exists(st)) {
      // True for a real folder that is empty or holds just model files; it is then cleared away so
      // the staging folder can take its name. A link to a folder gives false, and the files are
      // moved in one by one.
      whole = fs::is_directory(st) && holds_only_model_files(folder.path, files);
      if (whole) (void)delete_model(folder, files);
    }
  }
  if (whole) {
    fs::rename(staging, folder.path, ec);
    if (ec) return fail("Can't save the download: " + ec.message());
    return {};
  }
  // The user's folder holds other things: the verified files go in one by one, in table order,
  // each replacing its old version in a single step.
  for (const auto& f : files) {
    // A failure stops at once: with files A, B and C, an error on B leaves A replaced and C
    // untouched.
    fs::rename(staging / f.local_name, folder.path / f.local_name, ec);
    if (ec) return fail("Can't save the download: " + ec.message());
  }
  return {};
}

}  // namespace qlx::name_model
