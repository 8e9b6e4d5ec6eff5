// What stands between a tool's redaction settings and the worker that does the hiding: the check
// that refuses to start a queue whose settings cannot work, the `redact` object of every extract
// and OCR worker request, and the summary of the worker's count of hidden items.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "model/redact_settings.h"

namespace qlx {

// Nothing, or the message that refuses the start. `name_model_installed` is asked only when
// automatic names are on.
Status validate_redact_settings(const RedactSettings& settings,
                                const std::function<bool()>& name_model_installed);

// The settings' value with `nameModel` added: the name-finder model's folder as text, or null
// when there is no folder (or its path is not UTF-8 text, which the worker could not use).
Json redact_request_part(const RedactSettings& settings,
                         const std::optional<std::filesystem::path>& name_model_dir);

// "1 item redacted" and the like from the `redactedCount` of a worker's final `extra` (null when
// there was none); nothing when that count is missing or not a non-negative integer.
std::optional<std::string> redaction_summary(const Json& extra);

}  // namespace qlx
