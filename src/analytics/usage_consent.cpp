/*
 * Keeps the user's answer about usage data in two places, a small JSON file and the flags inside
 * the usage state's queue. Reading falls back to default preferences whenever the file or its
 * content doesn't fit. A new answer changes the flags and the file under one lock, and the status
 * sent back is then worked out afresh from the state.
 */
#include "analytics/usage_consent.h"

#include "platform/files.h"

#ifndef QLX_USAGE_ENDPOINT
#define QLX_USAGE_ENDPOINT ""
#endif

namespace qlx::analytics {

namespace {

Json status_value(const UsageFlags& flags) {
  return Json{{"available", flags.available}, {"enabled", flags.enabled}, {"asked", flags.asked}};
}

}  // namespace

std::optional<std::string> built_in_usage_endpoint() {
  const std::string endpoint = QLX_USAGE_ENDPOINT;
  if (endpoint.empty()) return std::nullopt;
  return endpoint;
}

Prefs parse_usage_prefs(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return Prefs{};
  if (value->is_object()) {
    const Json* enabled = find_member(*value, "enabled");
    const Json* asked = find_member(*value, "asked");
    // One bad key discards the other too: {"enabled":1,"asked":true} gives the defaults, because 1
    // is not a boolean.
    if (enabled == nullptr || asked == nullptr || !enabled->is_boolean() || !asked->is_boolean()) {
      return Prefs{};
    }
    return Prefs{enabled->get<bool>(), asked->get<bool>()};
  }
  if (value->is_array() && value->size() == 2 && (*value)[0].is_boolean() &&
      (*value)[1].is_boolean()) {
    return Prefs{(*value)[0].get<bool>(), (*value)[1].get<bool>()};
  }
  return Prefs{};
}

Prefs read_usage_prefs(const std::filesystem::path& file) {
  auto text = platform::read_whole_file(file);
  if (!text) return Prefs{};
  return parse_usage_prefs(*text);
}

std::string usage_prefs_text(const Prefs& prefs) {
  JsonWriter w;
  w.begin_object().key("enabled").boolean(prefs.enabled).key("asked").boolean(prefs.asked);
  w.end_object();
  return w.take();
}

// `enabled` is masked by `available`: a user who said yes in a build without an endpoint is shown
// as not enabled, though still as asked.
UsageFlags usage_flags(UsageState& usage) {
  const bool available = usage.endpoint.has_value() && usage.version.has_value();
  return usage.locked([&](UsageState::Queue& q) {
    return UsageFlags{available, available && q.enabled, q.asked};
  });
}

Result<Json> analytics_status(UsageState* usage) {
  if (usage == nullptr) return fail("Usage data isn't available");
  return status_value(usage_flags(*usage));
}

Result<Json> set_analytics(UsageState* usage, bool enabled) {
  if (usage == nullptr) return fail("Usage data isn't available");
  // The file is written under the lock so that two answers in a row land in the order given.
  Status saved = usage->locked([&](UsageState::Queue& q) {
    q.enabled = enabled;
    q.asked = true;
    // Events gathered under an earlier yes must not be sent after a no, so they go in the same
    // locked step as the flag.
    if (!enabled) q.events.clear();
    std::filesystem::path temp = usage->prefs_path;
    temp += ".tmp";
    return platform::replace_file(temp, usage->prefs_path, usage_prefs_text({enabled, true}));
  });
  // By now the flags in memory hold the new answer, even when the file could not be written.
  if (!saved) return fail("Can't save the setting: " + saved.error());
  // `usage_flags` takes the lock itself, so it is called only after the locked step above has
  // ended.
  return status_value(usage_flags(*usage));
}

}  // namespace qlx::analytics
