/*
 * Seeds the consent from the stored prefs, then lets engines append events under the mutex while
 * the consent is on.
 */
#include "shared/usage_state.h"

namespace qlx {

UsageState::UsageState(const std::filesystem::path& data_dir,
                       std::optional<std::string> events_endpoint,
                       std::optional<std::string> app_version, Prefs prefs)
    : prefs_path(data_dir / "analytics.json"),
      endpoint(std::move(events_endpoint)),
      version(std::move(app_version)) {
  queue_.enabled = prefs.enabled;
  queue_.asked = prefs.asked;
}

void UsageState::record_usage_event(const UsageEvent& event) {
  // Both fields are const after construction, so they can be read before the lock is taken.
  if (!endpoint || !version) return;
  std::lock_guard lock(mutex_);
  if (!queue_.enabled) return;
  if (queue_.events.size() >= kMaxQueuedEvents) queue_.events.pop_front();
  queue_.events.push_back(event);
}

}  // namespace qlx
