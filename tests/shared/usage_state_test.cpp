/*
 * Tests which usage events are queued: how many are kept, in what order, and when none are. A
 * helper turns a number into a distinct event, so a test can name the expected survivors by
 * number, and another copies the queue out under the state's lock for comparison.
 */
#include "shared/usage_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace qlx {
namespace {

// A different event for every n below 3200.
UsageEvent event(std::uint16_t n) {
  // Takes the lowest digit of n and leaves the rest for the next call, so the order of the calls
  // matters. For n = 11 the digits are 1, 1, 1 and then zeros; the bases multiply to 3200.
  auto digit = [&n](unsigned base) {
    const auto d = static_cast<std::uint8_t>(n % base);
    n = static_cast<std::uint16_t>(n / base);
    return d;
  };
  ToolRunEvent e;
  e.redaction = static_cast<UsageRedaction>(digit(2));
  e.outcome = static_cast<UsageOutcome>(digit(4));
  e.files = static_cast<UsageFiles>(digit(4));
  e.duration = static_cast<UsageDuration>(digit(4));
  e.tool = static_cast<UsageTool>(digit(5));
  e.pages = static_cast<UsagePages>(digit(5));
  return e;
}

std::vector<UsageEvent> queued(UsageState& usage) {
  return usage.locked([](UsageState::Queue& q) {
    return std::vector<UsageEvent>(q.events.begin(), q.events.end());
  });
}

TEST(UsageState, KeepsTheNewestFiveHundredInArrivalOrder) {
  UsageState usage("/data", "https://usage.example/v1/events", "1.0", Prefs{true, true});
  EXPECT_EQ(usage.prefs_path, "/data/analytics.json");
  // One event more than fits: event 0 is dropped, leaving 1 to 500.
  for (std::uint16_t n = 0; n < 501; ++n) usage.record_usage_event(event(n));
  const auto events = queued(usage);
  ASSERT_EQ(events.size(), UsageState::kMaxQueuedEvents);
  EXPECT_EQ(events.front(), event(1));
  EXPECT_EQ(events.back(), event(500));
}

TEST(UsageState, QueuesNothingWithoutConsentEndpointOrVersion) {
  UsageState off("/data", "https://usage.example/v1/events", "1.0", Prefs{false, true});
  UsageState no_endpoint("/data", std::nullopt, "1.0", Prefs{true, true});
  UsageState no_version("/data", "https://usage.example/v1/events", std::nullopt,
                        Prefs{true, true});
  for (auto* usage : {&off, &no_endpoint, &no_version}) {
    usage->record_usage_event(event(1));
    EXPECT_TRUE(queued(*usage).empty());
  }
  // Consent is looked at when the event comes, not when the state was built.
  off.locked([](UsageState::Queue& q) { q.enabled = true; });
  off.record_usage_event(event(2));
  EXPECT_EQ(queued(off), std::vector<UsageEvent>{event(2)});
}

}  // namespace
}  // namespace qlx
