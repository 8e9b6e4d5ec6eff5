// The OCR tool inside the generic engine: one worker per file holding several worker slots, an
// optional text sidecar, redaction by tags through a scratch folder the worker fills, and the
// OCR tool's own table of worker endings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "engine/tool_hooks.h"
#include "tools/tool_services.h"

namespace qlx {

// The same, below `temp_root` instead of the system's temporary folder.
std::unique_ptr<const ToolHooks> ocr_hooks(const ToolServices& services,
                                           std::filesystem::path temp_root = {});

// The message of a successful OCR job: what redaction hid, the pages it could not read and the
// note, joined with " · "; nothing when there is none of them.
std::optional<std::string> ocr_result_summary(const std::optional<Json>& extra,
                                              const std::optional<std::string>& note);

// "qlx-<process id>-<job id>-<nanoseconds since 1970>.qlx-partial" inside `private_dir`; the
// partial marker lets start-up recovery remove what a crash left.
std::filesystem::path ocr_scratch_path(const std::filesystem::path& private_dir,
                                       std::uint64_t job_id);

inline constexpr std::string_view kRedactedReplaceRefused =
    "A redacted copy can't replace the original — choose another “Save to”";

}  // namespace qlx
