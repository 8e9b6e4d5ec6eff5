/*
 * Builds the JSON object that describes one engine, through field helpers that each add a key to
 * the object they are given.
 */
#include "model/engine_meta.h"

namespace qlx {

void put_run_state_field(Json& object, RunState state) {
  object["state"] = run_state_name(state);
}

Status put_settings_field(Json& object, const ToolSettings& settings) {
  // Converted before the object is touched, so a failure leaves it unchanged.
  auto value = settings_to_json(settings);
  if (!value) return value.take_error();
  object["settings"] = std::move(*value);
  return {};
}

void put_optional_text_field(Json& object, std::string_view key,
                             const std::optional<std::string>& text) {
  object[std::string(key)] = text ? Json(*text) : Json(nullptr);
}

Result<Json> meta_value(const EngineMeta& meta) {
  Json object = Json::object();
  put_run_state_field(object, meta.state);
  put_optional_text_field(object, "fatal", meta.fatal);
  // The one step that can fail; its error is returned in place of the partly filled object.
  if (auto status = put_settings_field(object, meta.settings); !status) {
    return status.take_error();
  }
  return object;
}

}  // namespace qlx
