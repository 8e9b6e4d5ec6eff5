#include "runtime/worker_config.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace qlx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInterpreter = "python/bin/python3";
constexpr const char* kWorkerScript = "qlx_worker.py";

// Following links, as the program itself will; an unreadable path counts as missing.
bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The folder that holds the program file, or empty when the system cannot say.
fs::path program_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path();
}

}  // namespace

Result<WorkerConfig> worker_config_for_root(const fs::path& root) {
  if (!is_existing_file(root / kInterpreter)) {
    return fail("The OCR engine is incomplete: " + root.string());
  }
  const auto worker_dir = find_worker_dir({});
  if (!worker_dir) return fail("The app's worker scripts are missing. Reinstall the app.");
  return build_worker_config(root, *worker_dir);
}

std::optional<fs::path> find_worker_dir(const std::vector<fs::path>& candidates) {
  return find_worker_dir(candidates, runtime_search_bases());
}

std::optional<fs::path> find_worker_dir(const std::vector<fs::path>& candidates,
                                        const std::vector<fs::path>& bases) {
  for (const auto& candidate : candidates) {
    if (is_existing_file(candidate / kWorkerScript)) return candidate;
  }
  for (const auto& base : bases) {
    fs::path dir = base / "worker";
    if (is_existing_file(dir / kWorkerScript)) return dir;
  }
  return std::nullopt;
}

std::vector<fs::path> runtime_search_bases() {
  std::vector<fs::path> bases;
  // An empty value would make the current folder a place to run worker scripts from.
  if (const char* dir = std::getenv("QLX_RUNTIME_DIR"); dir != nullptr && *dir != '\0') {
    bases.emplace_back(dir);
  }
  if (fs::path folder = program_folder(); !folder.empty()) bases.push_back(std::move(folder));
  return bases;
}

WorkerConfig build_worker_config(const fs::path& root, const fs::path& worker_dir) {
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  const fs::path base = ec ? root : std::move(canonical);

  std::string path = (base / "bin").string() + ":" + (base / "python" / "bin").string();
  // Only the inherited value's non-empty elements follow: an empty element would put the current
  // folder on the search path.
  if (const char* inherited = std::getenv("PATH"); inherited != nullptr) {
    for (std::string_view rest = inherited; !rest.empty();) {
      const std::size_t colon = rest.find(':');
      const std::string_view element = rest.substr(0, colon);
      if (!element.empty()) {
        path += ':';
        path += element;
      }
      rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
  }

  WorkerConfig config;
  config.root = base;
  config.python = base / kInterpreter;
  config.worker = worker_dir / kWorkerScript;
  config.env = {
      {"PATH", std::move(path)},
      {"PYTHONHOME", (base / "python").string()},
      {"PYTHONNOUSERSITE", "1"},
      {"PYTHONDONTWRITEBYTECODE", "1"},
      {"PYTHONUTF8", "1"},
      {"PYTHONUNBUFFERED", "1"},
      {"TESSDATA_PREFIX", (base / "tessdata").string()},
      // Tesseract single-threaded: parallelism comes from running several pages or files at once.
      {"OMP_THREAD_LIMIT", "1"},
  };
  return config;
}

WorkerConfig clone_worker_config(const WorkerConfig& config) {
  return config;
}

platform::SpawnRequest spawn_request_for(const WorkerConfig& config, fs::path program,
                                         std::vector<std::string> args) {
  platform::SpawnRequest request;
  request.program = std::move(program);
  request.args = std::move(args);
  request.env_removed = {"PYTHONPATH"};
  request.env_set = config.env;
  return request;
}

}  // namespace qlx
