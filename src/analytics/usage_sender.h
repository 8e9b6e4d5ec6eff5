// Sending the queued usage events: the batch they travel in, the sender that drains the queue
// fifty at a time, the loop that runs it every minute, and the short last send at exit. Sending
// never reports anything: a failed request drops its batch and ends the run.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "shared/usage_state.h"

namespace qlx::analytics {

inline constexpr std::size_t kUsageBatchSize = 50;

struct UsageSendOptions {
  std::optional<std::filesystem::path> ca_file;  // trust this authority instead of the system's
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{20'000};  // the whole of one request
};

// The body of one request: {"v":1,"app":{"version","os","arch"},"events":[{"name","props"}…]},
// compact, keys in that order.
std::string usage_batch_json(const UsageState& usage, std::span<const UsageEvent> events);

// Sends everything queued while usage data is on, batch after batch, oldest first; finding it
// off empties the queue. With a deadline, no request runs past it and none starts after it.
// `stop` ends a request in flight.
void send_usage_events(UsageState& usage, const UsageSendOptions& options,
                       std::optional<std::chrono::steady_clock::time_point> deadline = {},
                       std::stop_token stop = {});

// Runs the sender at once and then every `interval`, a late tick followed at once by the ticks it
// missed, until `stop` is requested (which also ends a request in flight).
void usage_send_loop(std::shared_ptr<UsageState> usage, UsageSendOptions options,
                     std::stop_token stop,
                     std::chrono::milliseconds interval = std::chrono::seconds(60));

// One send limited to `limit` (2 seconds at exit); whatever is still queued then is given up.
// Nothing of it is left running when it returns.
void flush_usage_with_timeout(UsageState& usage, const UsageSendOptions& options,
                              std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace qlx::analytics
