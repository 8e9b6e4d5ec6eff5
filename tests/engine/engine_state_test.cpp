/*
 * Tests the plain functions over EngineState, with no engine built. One group copies the run
 * state, fatal text and settings with capture_meta and turns the copy into JSON with meta_value,
 * which fails when the settings cannot be written. The other asks claimed_paths which output paths
 * the other in-flight jobs hold.
 */
#include "engine/engine_state.h"

#include <gtest/gtest.h>

#include <string>

namespace qlx {
namespace {

class EngineMetaTest : public ::testing::Test {};

TEST_F(EngineMetaTest, AnIdleEngineWithoutFatalText) {
  EngineState state;
  state.settings = split_settings_default();
  auto value = meta_value(capture_meta(state));
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["state"], "idle");
  EXPECT_TRUE((*value)["fatal"].is_null());
  EXPECT_EQ((*value)["settings"], *split_settings_to_json(state.settings));
  // rfind with position 0 matches at the start only, so this pins the order of the written text:
  // "fatal" comes before "settings".
  EXPECT_EQ(dump_json(*value)->rfind(R"({"fatal":null,"settings":{"conflict":"rename",)", 0), 0u);
}

TEST_F(EngineMetaTest, APausedEngineCarriesItsFatalTextAndStoredSettings) {
  EngineState state;
  state.state = RunState::paused;
  state.fatal = "The OCR engine is not installed";
  // An "every" of 0 is raised to 1, the value expected below; neither this 0 nor the later 9 may
  // show up.
  auto applied =
      apply_settings(ToolKey::split, Json::parse(R"({"every":0})"), SettingsOccasion::set_settings);
  ASSERT_TRUE(applied);
  state.settings = *applied;
  const EngineMeta meta = capture_meta(state);
  // The copy stays as it was when taken.
  state.settings.split().every = 9;
  state.fatal.reset();
  auto value = meta_value(meta);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["state"], "paused");
  EXPECT_EQ((*value)["fatal"], "The OCR engine is not installed");
  EXPECT_EQ((*value)["settings"]["every"], 1);

  Json snapshot = *value;
  ASSERT_TRUE(put_jobs_field(snapshot, "jobs", state.jobs));
  std::string keys;
  for (const auto& [key, v] : snapshot.items()) keys += key + " ";
  EXPECT_EQ(keys, "fatal jobs settings state ");
}

TEST_F(EngineMetaTest, SettingsThatCannotBeWrittenAddNothing) {
  ToolSettings s = merge_settings_default();
  // The byte 0xfe occurs in no UTF-8 text, so these settings have no JSON form.
  s.output.output_dir = "/out/\xfe";
  Json object = Json::object();
  EXPECT_FALSE(put_settings_field(object, s));
  EXPECT_FALSE(object.contains("settings"));
  EXPECT_FALSE(meta_value(EngineMeta{s, std::nullopt, RunState::idle}));
}

TEST(ClaimedPaths, AreTheOtherRunningJobsFinalsAndFolders) {
  EngineState state;
  OutputPlan mine, other, split;
  mine.entries.push_back(PlannedOutput{"/o/mine.pdf", "/o/.mine.1.qlx-partial.pdf", false});
  other.entries.push_back(PlannedOutput{"/o/other.pdf", "/o/.other.2.qlx-partial.pdf", false});
  split.create_folder = "/o/Report";
  state.in_flight[1] = in_flight_entry(10, mine);
  state.in_flight[2] = in_flight_entry(11, other);
  state.in_flight[3] = in_flight_entry(12, split);
  // Job 1 asks, so its own final path is left out. Job 3 has no entries and claims just its
  // folder.
  const ClaimedPaths claimed = claimed_paths(state, 1);
  EXPECT_FALSE(claimed.contains("/o/mine.pdf"));
  EXPECT_TRUE(claimed.contains("/o/other.pdf"));
  EXPECT_TRUE(claimed.contains("/o/Report"));
  EXPECT_FALSE(claimed.contains("/o/.other.2.qlx-partial.pdf"));
}

}  // namespace
}  // namespace qlx
