/*
 * Exercises the path of usage events from the queue to an HTTPS server running inside the test.
 * Events are numbered on the way in and recognised by number in the request bodies, so a test can
 * state exactly which ones left, in which batch and in which order. The cases cover a single
 * sending run, the repeating loop and the flush at exit, including what stays queued when a
 * request fails or hangs.
 */
#include "analytics/usage_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace qlx::analytics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpsServer;

// The n-th event of a run, told apart by its duration bucket and tool.
UsageEvent nth(unsigned n) {
  // Treats n as a number with mixed digits, which gives 5 * 4 * 4 * 4 = 320 different events
  // before they repeat. For n = 87 the tool is 2, the duration 17 % 4 = 1, the files 4 % 4 = 0 and
  // the outcome 1.
  ToolRunEvent e;
  e.tool = static_cast<UsageTool>(n % 5);
  e.duration = static_cast<UsageDuration>((n / 5) % 4);
  e.files = static_cast<UsageFiles>((n / 20) % 4);
  e.outcome = static_cast<UsageOutcome>((n / 80) % 4);
  return e;
}

std::size_t queue_length(UsageState& usage) {
  return usage.locked([](UsageState::Queue& q) { return q.events.size(); });
}

// The expected text is compared byte for byte. Props follow the order of the wire format, not that
// of the struct's fields, and an unknown page count leaves "pages" out, as the merge event shows.
TEST(UsageBatch, CarriesTheAppAndEachKindsPropsInTheirOrder) {
  UsageState usage("/data", "https://usage.test/v1/events", "0.3.2", Prefs{true, true});
  const UsageEvent events[] = {
      ToolRunEvent{UsageRedaction::off, UsageOutcome::ok, UsageFiles::one, UsageDuration::to_10m,
                   UsageTool::ocr, UsagePages::to_100},
      ToolRunEvent{UsageRedaction::on, UsageOutcome::cancelled, UsageFiles::more,
                   UsageDuration::longer, UsageTool::merge, UsagePages::unknown},
      AppStartedEvent{},
      FileFailedEvent{UsageTool::ocr, ErrorKind::timeout},
  };
  EXPECT_EQ(usage_batch_json(usage, events),
            R"({"v":1,"app":{"version":"0.3.2","os":"linux","arch":"x86_64"},"events":[)"
            R"({"name":"tool_run","props":{"tool":"ocr","outcome":"ok","redaction":"off",)"
            R"("files":"1","pages":"11-100","duration":"1m-10m"}},)"
            R"({"name":"tool_run","props":{"tool":"merge","outcome":"cancelled",)"
            R"("redaction":"on","files":"21+","duration":"10m+"}},)"
            R"({"name":"app_started","props":{}},)"
            R"({"name":"file_failed","props":{"tool":"ocr","kind":"timeout"}}]})");
}

class UsageSenderTest : public ::testing::Test {
 protected:
  // The standing answer, used when a test has queued none with serve_next.
  void SetUp() override { server.serve("/v1/events", HttpsServer::Response::full("{}")); }

  // Records the half-open range, so queue(0, 3) followed by queue(3, 5) neither repeats nor skips
  // an event.
  void queue(unsigned from, unsigned to) {
    for (unsigned n = from; n < to; ++n) usage->record_usage_event(nth(n));
  }

  // The events of every batch the server received, by their place in the run.
  std::vector<std::vector<unsigned>> batches() {
    std::vector<std::vector<unsigned>> out;
    for (const auto& request : server.received()) {
      if (request.path != "/v1/events") continue;
      auto batch = parse_json(request.body);
      EXPECT_TRUE(batch.ok());
      std::vector<unsigned> numbers;
      for (const auto& event : batch->at("events")) numbers.push_back(number_of(event));
      out.push_back(numbers);
    }
    return out;
  }

  // Undoes nth() by search: each of the 320 candidates goes through the same serialiser and is
  // compared as JSON. An event that matches none gives 9999, which lies outside the ranges the
  // tests expect and so makes the comparison fail.
  static unsigned number_of(const Json& event) {
    UsageState probe("/", "https://x", "v", {});
    for (unsigned n = 0; n < 320; ++n) {
      const UsageEvent candidate[] = {nth(n)};
      if (parse_json(usage_batch_json(probe, candidate))->at("events").at(0) == event) return n;
    }
    return 9999;
  }

  static std::vector<unsigned> range(unsigned from, unsigned to) {
    std::vector<unsigned> out;
    for (unsigned n = from; n < to; ++n) out.push_back(n);
    return out;
  }

  // The order of these members matters: the server is built from dir, and usage and options take
  // their address and certificate file from the server.
  testing::TempDir dir;
  HttpsServer server{dir.path()};
  std::shared_ptr<UsageState> usage = std::make_shared<UsageState>(
      dir.path(), server.url("/v1/events"), "0.3.2", Prefs{true, true});
  UsageSendOptions options{server.ca_file()};
};

// 120 events make two full batches of 50 and a last one of 20, all within a single call.
TEST_F(UsageSenderTest, QueuedEventsLeaveInBatchesOfFiftyOldestFirst) {
  queue(0, 120);
  send_usage_events(*usage, options);
  EXPECT_EQ(batches(),
            (std::vector<std::vector<unsigned>>{range(0, 50), range(50, 100), range(100, 120)}));
  EXPECT_EQ(queue_length(*usage), 0u);
  const auto request = server.received().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  EXPECT_EQ(request.headers.at("user-agent"), "corvane-pdf-tools");
}

// The first batch is accepted and the second gets the 500, which ends the run. Events 50 to 99 are
// gone, and 120 - 100 = 20 are still queued.
TEST_F(UsageSenderTest, AFailedBatchIsLostAndTheRestWaitsForTheNextRun) {
  server.serve_next("/v1/events", HttpsServer::Response::full("{}"));
  server.serve_next("/v1/events", HttpsServer::Response::failing(500));
  queue(0, 120);
  send_usage_events(*usage, options);
  EXPECT_EQ(batches(), (std::vector<std::vector<unsigned>>{range(0, 50), range(50, 100)}));
  EXPECT_EQ(queue_length(*usage), 20u);

  // Both queued answers are used up, so this run meets the standing one and sends just the
  // remainder, without repeating the failed batch.
  send_usage_events(*usage, options);
  EXPECT_EQ(batches().back(), range(100, 120));
}

TEST_F(UsageSenderTest, NothingIsSentWhileUsageDataIsOffAndTheQueueIsEmptied) {
  queue(0, 10);
  // The flag is changed directly in the queue and not through set_analytics, so the ten events are
  // still there when the sender starts and it has to drop them itself.
  usage->locked([](UsageState::Queue& q) { q.enabled = false; });
  send_usage_events(*usage, options);
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(queue_length(*usage), 0u);
}

TEST_F(UsageSenderTest, AnEndpointThatIsNotHttpsIsNeverContacted) {
  // Aims at the test server's own port with plain http, so the scheme is what has to hold the
  // request back.
  auto plain = std::make_shared<UsageState>(
      dir.path(), "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/events", "0.3.2",
      Prefs{true, true});
  plain->record_usage_event(AppStartedEvent{});
  send_usage_events(*plain, options);
  EXPECT_TRUE(server.received().empty());
}

TEST_F(UsageSenderTest, TheLoopSendsAtOnceAndOnEveryTickUntilStopped) {
  queue(0, 3);
  std::jthread loop([this](std::stop_token stop) { usage_send_loop(usage, options, stop, 100ms); });
  // Polls for up to 20 seconds and returns the count reached, so a loop that never sends shows up
  // as a wrong number instead of a hanging test.
  auto wait_for = [&](std::size_t requests) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (server.received().size() < requests && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    return server.received().size();
  };
  // The first request must have arrived before more events are queued, or they could join the
  // first batch and spoil the split checked below.
  EXPECT_EQ(wait_for(1), 1u);
  queue(3, 5);
  EXPECT_EQ(wait_for(2), 2u);
  EXPECT_EQ(batches(), (std::vector<std::vector<unsigned>>{range(0, 3), range(3, 5)}));

  // A request that hangs ends with the loop.
  server.serve("/v1/events", HttpsServer::Response::late(100s));
  queue(5, 6);
  EXPECT_EQ(wait_for(3), 3u);
  const auto asked = std::chrono::steady_clock::now();
  // The answer is 100 seconds away, so joining within 10 shows that the stop interrupts the
  // request rather than waiting for it.
  loop.request_stop();
  loop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
}

// Of the 60 events, 50 leave the queue with the first batch, whose answer does not come within the
// 300 ms. That batch is not put back, so 10 remain.
TEST_F(UsageSenderTest, TheExitFlushGivesUpAtItsLimitWithNothingLeftRunning) {
  server.serve("/v1/events", HttpsServer::Response::late(100s));
  queue(0, 60);
  const auto started = std::chrono::steady_clock::now();
  flush_usage_with_timeout(*usage, options, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The batch in flight is given up with it; the rest is not tried after the limit.
  EXPECT_EQ(server.received().size(), 1u);
  EXPECT_EQ(queue_length(*usage), 10u);
}

}  // namespace
}  // namespace qlx::analytics
