/*
 * Decides which OCR engine runtime the workers use, and answers its configuration or a message
 * saying why there is none. With a pin and no override in the environment, only the pinned
 * runtime's folder is looked at; otherwise the search bases are tried in order. Either way a
 * folder is taken for a runtime when the interpreter is a regular file inside it.
 */
#include "app/runtime_discovery.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace qlx::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInterpreter = "python/bin/python3";

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  // The form with an error code doesn't throw on a missing or unreadable folder, which simply
  // reads as no file.
  return fs::is_regular_file(path, ec);
}

Result<WorkerConfig> downloaded_runtime(const DiscoveryInputs& inputs, const RuntimePin& pin) {
  const fs::path root = inputs.default_runtime_dir / pin.id;
  if (is_existing_file(root / kInterpreter)) return worker_config_for_root(root);
  // Decimal megabytes, rounded down: 187,900,000 bytes is shown as 187 MB.
  return fail("The OCR engine (" + std::to_string(pin.size / 1'000'000) +
              " MB) is downloading. It's needed once, after installing or updating.");
}

Result<WorkerConfig> searched_runtime(const DiscoveryInputs& inputs) {
  std::string looked_in;
  auto looked = [&](const fs::path& place) {
    if (!looked_in.empty()) looked_in += ", ";
    looked_in += place.string();
  };
  for (const auto& base : inputs.search_bases) {
    // For the base "/opt/x" the roots tried are "/opt/x/runtime" and then "/opt/x" itself.
    for (const fs::path& root : {base / "runtime", base}) {
      if (!is_existing_file(root / kInterpreter)) {
        looked(root);
        continue;
      }
      const auto worker_dir = find_worker_dir(
          {root / "worker", base / "worker", root / ".." / "worker"}, inputs.search_bases);
      // The first root with an interpreter settles the search: if no worker folder is found for
      // it, later bases are not tried.
      if (!worker_dir) return fail("Worker script not found near " + root.string());
      return build_worker_config(root, *worker_dir);
    }
  }
  return fail(
      "Bundled runtime not found. To develop without a downloaded runtime, build one with "
      "scripts/make-runtime <folder> and set QLX_RUNTIME_DIR to that folder. Looked in: " +
      looked_in);
}

}  // namespace

Result<WorkerConfig> discover_runtime(const DiscoveryInputs& inputs) {
  if (!inputs.runtime_dir_env_present && inputs.pin) return downloaded_runtime(inputs, *inputs.pin);
  return searched_runtime(inputs);
}

DiscoveryInputs system_discovery_inputs(const fs::path& default_runtime_dir,
                                        std::optional<RuntimePin> pin) {
  DiscoveryInputs inputs;
  // Only presence counts: a variable set to an empty text also turns discovery away from the
  // pinned runtime and to the search.
  inputs.runtime_dir_env_present = std::getenv("QLX_RUNTIME_DIR") != nullptr;
  inputs.pin = std::move(pin);
  inputs.default_runtime_dir = default_runtime_dir;
  inputs.search_bases = runtime_search_bases();
  return inputs;
}

}  // namespace qlx::app
