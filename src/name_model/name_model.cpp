#include "name_model/name_model.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "name_model/name_model_download.h"
#include "platform/files.h"

namespace qlx::name_model {
namespace fs = std::filesystem;

namespace {

std::mutex g_default_mutex;
std::optional<fs::path> g_default_dir;
bool g_default_recorded = false;

// A model folder must have a final name: the staging folder is made from it, beside it.
std::optional<fs::path> usable_folder(const fs::path& given) {
  std::error_code ec;
  fs::path p = fs::absolute(given, ec);
  if (ec) return std::nullopt;
  p = p.lexically_normal();
  // "/models/pii/" would otherwise put the staging folder inside the model folder.
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  if (!p.has_filename() || p.filename() == "." || p.filename() == "..") return std::nullopt;
  return p;
}

bool is_model_file(const fs::path& name, const std::vector<ModelFile>& files) {
  for (const auto& f : files) {
    if (name == f.local_name) return true;
  }
  return false;
}

bool holds_only_model_files(const fs::path& dir, const std::vector<ModelFile>& files) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_model_file(it->path().filename(), files)) return false;
  }
  return !ec;
}

}  // namespace

void record_default_name_model_dir(const fs::path& data_dir) {
  std::optional<fs::path> dir;
  {
    std::lock_guard lock(g_default_mutex);
    if (g_default_recorded) return;
    g_default_recorded = true;
    g_default_dir = data_dir / "name-model";
    dir = g_default_dir;
  }
  (void)platform::remove_path_no_follow(name_model_staging(*dir));
}

std::optional<fs::path> default_name_model_dir() {
  std::lock_guard lock(g_default_mutex);
  return g_default_dir;
}

void set_default_name_model_dir_for_testing(std::optional<fs::path> dir) {
  std::lock_guard lock(g_default_mutex);
  g_default_recorded = dir.has_value();
  g_default_dir = std::move(dir);
}

std::optional<ModelFolder> name_model_folder() {
  // An empty value would mean the current folder, which is nobody's model folder.
  if (const char* env = std::getenv("QLX_NAME_MODEL_DIR"); env != nullptr) {
    if (*env == '\0') return std::nullopt;
    auto dir = usable_folder(env);
    if (!dir) return std::nullopt;
    return ModelFolder{*dir, false};
  }
  auto dir = default_name_model_dir();
  if (!dir) return std::nullopt;
  return ModelFolder{*dir, true};
}

std::optional<fs::path> name_model_dir() {
  auto folder = name_model_folder();
  if (!folder) return std::nullopt;
  return folder->path;
}

fs::path name_model_staging(const fs::path& dir) {
  fs::path staging = dir;
  staging.replace_extension(".part");
  return staging;
}

bool model_files_present(const fs::path& dir, const std::vector<ModelFile>& files) {
  for (const auto& f : files) {
    std::error_code ec;
    const auto size = fs::file_size(dir / f.local_name, ec);
    if (ec || size != f.size) return false;
  }
  return true;
}

bool name_model_installed() {
  auto dir = name_model_dir();
  return dir && model_files_present(*dir, name_model_files());
}

Status delete_model(const ModelFolder& folder, const std::vector<ModelFile>& files) {
  std::error_code ec;
  if (folder.ours) return platform::remove_path_no_follow(folder.path);
  for (const auto& f : files) {
    fs::remove(folder.path / f.local_name, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  }
  const auto st = fs::symlink_status(folder.path, ec);
  if (ec || !fs::is_directory(st)) return {};
  fs::directory_iterator it(folder.path, ec);
  if (!ec && it == fs::directory_iterator()) {
    fs::remove(folder.path, ec);
    if (ec) return fail(ec.message());
  }
  return {};
}

Json name_model_status() {
  return Json{{"downloading", name_model_downloading()},
              {"installed", name_model_installed()},
              {"sizeBytes", kNameModelTotalBytes}};
}

Result<Json> remove_name_model(const std::function<bool()>& any_engine_busy) {
  if (any_engine_busy && any_engine_busy()) return fail("Wait until no files are being processed");
  auto folder = name_model_folder();
  if (!folder) return Json(nullptr);
  std::error_code ec;
  const auto st = fs::symlink_status(folder->path, ec);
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
    fs::rename(staging / f.local_name, folder.path / f.local_name, ec);
    if (ec) return fail("Can't save the download: " + ec.message());
  }
  return {};
}

}  // namespace qlx::name_model
