/*
 * Drains the usage queue into JSON requests. Each pass takes a batch out of the queue under its
 * lock, then builds and posts it with the lock released, so recording an event never waits for the
 * network. The loop repeats such a run on a schedule, and the flush is one run with a deadline. A
 * stop request reaches a post in flight through an atomic flag.
 */
#include "analytics/usage_sender.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/json.h"
#include "platform/http_client.h"

namespace qlx::analytics {
namespace {

using Clock = std::chrono::steady_clock;

// Writes an event's properties into an object the caller has already opened and will close.
// std::visit needs an overload for each kind of event, so a new kind doesn't compile until it is
// handled here.
struct PropsWriter {
  JsonWriter& w;

  void operator()(const ToolRunEvent& e) const {
    w.key("tool").string(usage_name(kUsageToolNames, e.tool));
    w.key("outcome").string(usage_name(kUsageOutcomeNames, e.outcome));
    w.key("redaction").string(usage_name(kUsageRedactionNames, e.redaction));
    w.key("files").string(usage_name(kUsageFilesNames, e.files));
    // An unknown page count is left out altogether, so the key's absence carries that meaning.
    if (e.pages != UsagePages::unknown) {
      w.key("pages").string(usage_name(kUsagePagesNames, e.pages));
    }
    w.key("duration").string(usage_name(kUsageDurationNames, e.duration));
  }
  void operator()(const AppStartedEvent&) const {}
  void operator()(const FileFailedEvent& e) const {
    w.key("tool").string(usage_name(kUsageToolNames, e.tool));
    w.key("kind").string(error_kind_name(e.kind));
  }
};

// Events leave the queue before they are sent. With 120 queued, successive calls return 50, 50, 20
// and then none, and the empty batch is what ends the sender's loop.
std::vector<UsageEvent> take_batch(UsageState& usage) {
  return usage.locked([](UsageState::Queue& q) {
    std::vector<UsageEvent> batch;
    if (!q.enabled) {
      q.events.clear();
      return batch;
    }
    const std::size_t n = std::min(q.events.size(), kUsageBatchSize);
    batch.assign(q.events.begin(), q.events.begin() + static_cast<std::ptrdiff_t>(n));
    q.events.erase(q.events.begin(), q.events.begin() + static_cast<std::ptrdiff_t>(n));
    return batch;
  });
}

}  // namespace

std::string usage_batch_json(const UsageState& usage, std::span<const UsageEvent> events) {
  JsonWriter w;
  w.begin_object().key("v").u64(1);
  w.key("app").begin_object();
  w.key("version").string(usage.version.value_or(""));
  w.key("os").string(usage.os);
  w.key("arch").string(usage.arch);
  w.end_object();
  w.key("events").begin_array();
  for (const UsageEvent& event : events) {
    // The name is looked up by the variant's index, so the name table must keep the same order as
    // the event types in `UsageEvent`.
    w.begin_object().key("name").string(kUsageEventNames[event.index()]);
    w.key("props").begin_object();
    std::visit(PropsWriter{w}, event);
    w.end_object().end_object();
  }
  w.end_array().end_object();
  return w.take();
}

void send_usage_events(UsageState& usage, const UsageSendOptions& options,
                       std::optional<Clock::time_point> deadline, std::stop_token stop) {
  if (!usage.endpoint) return;
  std::atomic<bool> cancel{false};
  // If the stop was requested earlier, the callback runs right here and the first check in the
  // loop returns. `cancel` is declared first so that it outlives the callback.
  std::stop_callback on_stop(stop, [&cancel] { cancel = true; });

  platform::HttpOptions http;
  http.connect_timeout = options.connect_timeout;
  http.user_agent = "corvane-pdf-tools";
  http.ca_file = options.ca_file;
  auto make_client = [&http](std::chrono::milliseconds limit) {
    http.total_timeout = limit;
    return platform::HttpClient::create(http);
  };
  auto client = make_client(options.request_timeout);
  if (!client) return;  // the queue stays as it is for the next run
  const platform::HttpHeaders headers = {{"content-type", "application/json"}};

  for (;;) {
    if (cancel) return;
    if (deadline) {
      // The cast drops fractions, so less than a whole millisecond left counts as none.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return;
      // Close to the deadline a request gets only the time that is left.
      if (left < options.request_timeout) {
        // For the 2-second flush this applies to every batch, since 2,000 ms is below the default
        // 20,000 ms. The client is made before the batch is taken, so failing here loses no
        // events.
        auto bounded = make_client(left);
        if (!bounded) return;
        *client = std::move(bounded).value();
      }
    }
    const std::vector<UsageEvent> batch = take_batch(usage);
    if (batch.empty()) return;
    // A failed request loses its batch; what is still queued waits for the next run.
    if (!client->post(*usage.endpoint, headers, usage_batch_json(usage, batch), &cancel)) return;
  }
}

void usage_send_loop(std::shared_ptr<UsageState> usage, UsageSendOptions options,
                     std::stop_token stop, std::chrono::milliseconds interval) {
  std::mutex mutex;
  std::condition_variable_any wake;
  auto next_tick = Clock::now();
  while (!stop.stop_requested()) {
    send_usage_events(*usage, options, std::nullopt, stop);
    // Ticks keep their schedule: after a send that ran late, the missed ticks follow at once.
    next_tick += interval;
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wake-up can't end the wait early; only the tick
    // time or a stop request does.
    wake.wait_until(lock, stop, next_tick, [] { return false; });
  }
}

void flush_usage_with_timeout(UsageState& usage, const UsageSendOptions& options,
                              std::chrono::milliseconds limit) {
  send_usage_events(usage, options, Clock::now() + limit);
}

}  // namespace qlx::analytics
