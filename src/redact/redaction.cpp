/*
 * Covers the redaction settings at three points: checking that they can be used, turning them into
 * JSON for a request, and wording the count found in a result. The functions share no state, and
 * the request builder does not run the check itself, so callers must validate first.
 */
#include "redact/redaction.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"

namespace qlx {

Status validate_redact_settings(const RedactSettings& settings,
                                const std::function<bool()>& name_model_installed) {
  if (!settings.enabled) return {};
  const std::array<RedactLevel, 7> others{settings.account, settings.card,  settings.gov_id,
                                          settings.email,   settings.phone, settings.dob,
                                          settings.address};
  const bool others_kept = std::all_of(others.begin(), others.end(),
                                       [](RedactLevel l) { return l == RedactLevel::keep; });
  // Names count only when they are hidden and something supplies them.
  const bool names_count_for_nothing =
      settings.names == RedactLevel::keep || (!settings.find_names && settings.terms.empty());
  // With the other seven levels at keep and names hidden, one listed term is enough to pass; with
  // no terms and name finding off, this fails.
  if (others_kept && names_count_for_nothing) {
    return fail("Choose what to redact, or turn redaction off.");
  }
  if (settings.style == RedactStyle::codes && settings.matter.empty()) {
    return fail("Choose a matter for the codes.");
  }
  // The callback runs only when name finding is on and the earlier checks have passed.
  if (settings.find_names && !name_model_installed()) {
    return fail(
        "Download the name finder first, or turn off \u201CFind names automatically\u201D.");
  }
  return {};
}

Json redact_request_part(const RedactSettings& settings,
                         const std::optional<std::filesystem::path>& name_model_dir) {
  Json part = redact_settings_value(settings);
  part["nameModel"] = nullptr;
  if (name_model_dir) {
    const std::string text = name_model_dir->string();
    // JSON text must be UTF-8, so a path with other bytes leaves the null set above.
    if (is_valid_utf8(text)) part["nameModel"] = text;
  }
  return part;
}

std::optional<std::string> redaction_summary(const Json& extra) {
  const Json* count = find_member(extra, "redactedCount");
  // A missing or unreadable count gives no summary at all, unlike a count of 0, which gets its own
  // warning.
  if (!count) return std::nullopt;
  auto n = read_u64(*count, "redactedCount");
  if (!n) return std::nullopt;
  if (*n == 0) return "Nothing found to redact \u2014 check the text yourself";
  if (*n == 1) return "1 item redacted";
  return std::to_string(*n) + " items redacted";
}

}  // namespace qlx
