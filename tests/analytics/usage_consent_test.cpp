/*
 * Pins down which stored texts count as consent to usage data, and what changing or reporting that
 * consent does. The parsing cases go straight to the reader, first as text and then as a file. The
 * others drive a UsageState over a temporary folder through set_analytics and compare the returned
 * JSON, the bytes on disk and the event queue, which have to agree after a change.
 */
#include "analytics/usage_consent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace qlx::analytics {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The size is copied out of the callback, so no reference to the queue outlives locked().
std::size_t queue_length(UsageState& usage) {
  return usage.locked([](UsageState::Queue& q) { return q.events.size(); });
}

// Anything short of a full answer must read as false for both flags, so a partial or damaged file
// cannot pass for consent: {"enabled":true} alone gives false and false. Extra keys and trailing
// white space are tolerated; trailing text, a number in place of a boolean and a leading byte
// order mark are not.
TEST(UsagePrefs, OnlyBothBooleansAsAnObjectOrAPairCountAsAnAnswer) {
  struct Case {
    std::string text;
    bool enabled;
    bool asked;
  } cases[] = {
      {R"({"enabled":true,"asked":true})", true, true},
      {R"({"asked":true,"enabled":false})", false, true},
      {R"({"enabled":true,"asked":true,"theme":"dark"})", true, true},
      {"[true,true]", true, true},
      {"[false,true]\n  \t", false, true},
      {R"({"enabled":true})", false, false},
      {R"({"enabled":true,"asked":1})", false, false},
      {R"({"enabled":true,"asked":true} x)", false, false},
      {"[true]", false, false},
      {"[true,true,true]", false, false},
      {"true", false, false},
      {"", false, false},
      {"\xEF\xBB\xBF{\"enabled\":true,\"asked\":true}", false, false},
  };
  for (const auto& k : cases) {
    const Prefs prefs = parse_usage_prefs(k.text);
    EXPECT_EQ(prefs.enabled, k.enabled) << k.text;
    EXPECT_EQ(prefs.asked, k.asked) << k.text;
  }
  testing::TempDir dir;
  const Prefs missing = read_usage_prefs(dir.path() / "analytics.json");
  // A file that does not exist reads like an unanswered question, not as an error.
  EXPECT_FALSE(missing.enabled || missing.asked);
  dir.write("analytics.json", "[true,true]");
  EXPECT_TRUE(read_usage_prefs(dir.path() / "analytics.json").enabled);
}

TEST(SetAnalytics, StoresTheAnswerExactlyAndSwitchingOffEmptiesTheQueue) {
  testing::TempDir dir;
  UsageState usage(dir.path(), "https://usage.test/v1/events", "1.0", Prefs{});
  EXPECT_EQ(*analytics_status(&usage),
            (Json{{"available", true}, {"enabled", false}, {"asked", false}}));

  auto on = set_analytics(&usage, true);
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_EQ(*on, (Json{{"available", true}, {"enabled", true}, {"asked", true}}));
  EXPECT_EQ(read_file(dir.path() / "analytics.json"), R"({"enabled":true,"asked":true})");
  usage.record_usage_event(AppStartedEvent{});
  usage.record_usage_event(AppStartedEvent{});
  EXPECT_EQ(queue_length(usage), 2u);

  auto off = set_analytics(&usage, false);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(*off, (Json{{"available", true}, {"enabled", false}, {"asked", true}}));
  EXPECT_EQ(read_file(dir.path() / "analytics.json"), R"({"enabled":false,"asked":true})");
  EXPECT_EQ(queue_length(usage), 0u);
  // The two events recorded earlier were dropped, not held back, so switching on again must not
  // bring them back.
  ASSERT_TRUE(set_analytics(&usage, true).ok());
  EXPECT_EQ(queue_length(usage), 0u);
  // Saving goes through this temporary name, and a successful save leaves nothing behind under it.
  EXPECT_FALSE(fs::exists(dir.path() / "analytics.json.tmp"));
}

TEST(SetAnalytics, AFileThatCannotBeWrittenKeepsTheChangeForThisRun) {
  testing::TempDir dir;
  // A folder where the temporary file must go: no one, root included, can write it.
  fs::create_directories(dir.path() / "analytics.json.tmp");
  UsageState usage(dir.path(), "https://usage.test/v1/events", "1.0", Prefs{});
  auto answer = set_analytics(&usage, true);
  // The failure is reported, yet the flags checked below have already changed: the choice holds in
  // memory although analytics.json was never created.
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("Can't save the setting: ")) << answer.error();
  EXPECT_TRUE(answer.error().ends_with("Is a directory")) << answer.error();
  const UsageFlags flags = usage_flags(usage);
  EXPECT_TRUE(flags.enabled && flags.asked);
  EXPECT_FALSE(fs::exists(dir.path() / "analytics.json"));
}

TEST(AnalyticsStatus, ReportsConsentOnlyWhereUsageDataIsAvailable) {
  // Both flags are stored as true, but without an endpoint enabled is reported as false, while
  // asked keeps its stored value.
  UsageState no_endpoint("/data", std::nullopt, "1.0", Prefs{true, true});
  EXPECT_EQ(*analytics_status(&no_endpoint),
            (Json{{"available", false}, {"enabled", false}, {"asked", true}}));
  const Result<Json> answers[] = {analytics_status(nullptr), set_analytics(nullptr, true)};
  for (const auto& answer : answers) {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Usage data isn't available");
  }
  // This build was configured without a usage-events address.
  EXPECT_EQ(built_in_usage_endpoint(), std::nullopt);
}

}  // namespace
}  // namespace qlx::analytics
