// Finding the OCR engine runtime and the worker script at start-up, once. The result is the
// configuration workers start from, or the message a tool's Start shows while there is none.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "app/app_services.h"
#include "base/result.h"
#include "runtime/worker_config.h"

namespace qlx::app {

struct DiscoveryInputs {
  // QLX_RUNTIME_DIR is set (an empty value counts).
  bool runtime_dir_env_present = false;
  // The manifest's entry for this platform.
  std::optional<RuntimePin> pin;
  // The downloaded runtimes' folder: local data's "runtime".
  std::filesystem::path default_runtime_dir;
  // Where a runtime shipped with the program is looked for, in order.
  std::vector<std::filesystem::path> search_bases;
};

// Downloaded mode (a manifest entry and no QLX_RUNTIME_DIR): the downloaded runtime, or the
// message that it is downloading. Search mode: "runtime" below each base, then the base itself.
Result<WorkerConfig> discover_runtime(const DiscoveryInputs& inputs);

// The inputs as this process sees them.
DiscoveryInputs system_discovery_inputs(const std::filesystem::path& default_runtime_dir,
                                        std::optional<RuntimePin> pin);

}  // namespace qlx::app
