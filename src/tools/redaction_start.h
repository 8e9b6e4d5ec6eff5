// The start checks of a tool that redacts (extract and OCR): redaction settings that cannot work
// refuse the start before the output settings are looked at.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "model/redact_settings.h"
#include "model/tool_settings.h"

namespace qlx {

Status redaction_start_checks(const RedactSettings& redact, const ToolSettings& settings,
                              const std::optional<std::filesystem::path>& name_model_default_dir);

}  // namespace qlx
