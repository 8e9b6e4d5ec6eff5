// The usage-data consent and the queue of usage events waiting to be sent. Engines queue one
// event per finished job (and the start-up queues one); the usage sender takes them from the
// front while usage data is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shared/usage_event.h"

namespace qlx {

// The stored consent (both false when the consent file is missing or unreadable).
struct Prefs {
  bool enabled = false;
  bool asked = false;
};

class UsageState {
 public:
  static constexpr std::size_t kMaxQueuedEvents = 500;

  // What the mutex guards.
  struct Queue {
    std::deque<UsageEvent> events;  // oldest first
    bool enabled = false;
    bool asked = false;
  };

  // `endpoint` and `version` are absent in a build that reports nothing.
  UsageState(const std::filesystem::path& data_dir, std::optional<std::string> endpoint,
             std::optional<std::string> version, Prefs prefs);

  // Queues the event when this build reports usage and the user allows it; the oldest event
  // makes room when the queue is full.
  void record_usage_event(const UsageEvent& event);

  // Runs `step` on the queue and consent under the one mutex; keep the step short.
  template <class Step>
  auto locked(Step&& step) {
    std::lock_guard lock(mutex_);
    return std::forward<Step>(step)(queue_);
  }

  const std::filesystem::path prefs_path;  // analytics.json in the data folder
  const std::optional<std::string> endpoint;
  const std::optional<std::string> version;
  const std::string os = "linux";
  const std::string arch = "x86_64";

 private:
  std::mutex mutex_;
  Queue queue_;
};

}  // namespace qlx
