/*
 * Returns the first check that fails, so an output problem stays hidden until the redaction
 * settings work.
 */
#include "tools/redaction_start.h"

#include "name_model/name_model.h"
#include "output/planning.h"
#include "redact/redaction.h"

namespace qlx {

Status redaction_start_checks(const RedactSettings& redact, const ToolSettings& settings,
                              const std::optional<std::filesystem::path>& name_model_default_dir) {
  // Passed as a function, so the model is looked for only if the validation calls it.
  auto installed = [&] { return name_model::name_model_installed(name_model_default_dir); };
  if (auto workable = validate_redact_settings(redact, installed); !workable) {
    return workable;
  }
  return check_output_settings(settings.output, output_spec(settings.tool()).can_replace);
}

}  // namespace qlx
