// The state, fatal text and settings of one engine, copied under its lock and written for
// snapshots and meta events after the lock is released.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "model/job.h"
#include "model/tool_settings.h"

namespace qlx {

struct EngineMeta {
  ToolSettings settings;
  std::optional<std::string> fatal;
  RunState state = RunState::idle;
};

// Adds `state` with the run state's name.
void put_run_state_field(Json& object, RunState state);
// Adds `settings` with the tool's settings value; adds nothing when the settings cannot be
// written.
Status put_settings_field(Json& object, const ToolSettings& settings);
// Adds `key` holding the text, or null.
void put_optional_text_field(Json& object, std::string_view key,
                             const std::optional<std::string>& text);

// `state`, `fatal` and `settings`: a meta event's payload, and a snapshot before its `jobs`.
Result<Json> meta_value(const EngineMeta& meta);

}  // namespace qlx
