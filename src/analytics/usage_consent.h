// The user's consent to usage data: `analytics.json` in the data folder, the flags in the usage
// state, and the two commands that read and change them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shared/usage_state.h"

namespace qlx::analytics {

// The usage-events address this build reports to (a build setting); none: usage data is not
// available.
std::optional<std::string> built_in_usage_endpoint();

// The stored consent: an object with both boolean keys `enabled` and `asked` (other keys
// ignored), or an array of those two booleans, with only white space after it. Anything else, and
// a missing or unreadable file, is both false.
Prefs parse_usage_prefs(std::string_view text);
Prefs read_usage_prefs(const std::filesystem::path& file);

// The file's whole content: {"enabled":…,"asked":…}, compact, nothing else.
std::string usage_prefs_text(const Prefs& prefs);

struct UsageFlags {
  bool available = false;  // the build has an events endpoint and a version
  bool enabled = false;    // the user allows usage data (reported only when available)
  bool asked = false;      // the user has answered
};
UsageFlags usage_flags(UsageState& usage);

// {available, enabled, asked}; "Usage data isn't available" without a usage state.
Result<Json> analytics_status(UsageState* usage);
// Stores the user's answer (switching off empties the queue at once) and answers the new status.
Result<Json> set_analytics(UsageState* usage, bool enabled);

}  // namespace qlx::analytics
