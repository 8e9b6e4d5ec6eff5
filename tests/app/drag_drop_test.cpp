#include "platform/drag_drop.h"

#include <gtest/gtest.h>

namespace qlx::platform {
namespace {

// Comment lines and non-file URIs are skipped, %20 becomes a space, and the last entry counts
// although no CRLF follows it. An empty list gives no paths rather than an error.
TEST(UriList, LocalFilesOnlyWithEscapesDecoded) {
  EXPECT_EQ(paths_from_uri_list("# comment\r\nfile:///tmp/a%20b.pdf\r\n"
                                "https://example.com/x.pdf\r\nfile:///tmp/c.pdf"),
            (std::vector<std::string>{"/tmp/a b.pdf", "/tmp/c.pdf"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

// Each case plays its steps into a new tracker. In the first, motion alone emits nothing, data
// emits the enter, motion to 2,3 the over, and the leave just before the drop is swallowed, so the
// later settle adds no event.
TEST(DragTracker, TheFourEventsInTheOrderThePageExpects) {
  struct Step {
    // A leave is provisional: settle is the later moment at which it becomes final unless a motion
    // or a drop came in between.
    enum { motion, data, no_files, leave, settle, drop } kind;
    int x = 0, y = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"enter, over, drop",
       {{Step::motion, 1, 1},
        {Step::data, 1, 1},
        {Step::motion, 2, 3},
        {Step::leave},
        {Step::drop, 4, 5},
        {Step::settle}},
       {"app://drag-enter", "app://drag-over", "app://drag-drop"}},
      {"enter and leave",
       {{Step::motion}, {Step::data}, {Step::leave}, {Step::settle}},
       {"app://drag-enter", "app://drag-leave"}},
      {"a leave followed by motion is no leave",
       {{Step::motion}, {Step::data}, {Step::leave}, {Step::motion, 7, 7}, {Step::settle}},
       {"app://drag-enter", "app://drag-over"}},
      {"a drop before the list arrived waits for it",
       {{Step::motion}, {Step::drop, 9, 9}, {Step::data}},
       {"app://drag-enter", "app://drag-drop"}},
      {"a drag without a file list is not reported, nor is its drop",
       {{Step::motion},
        {Step::no_files},
        {Step::motion, 2, 2},
        {Step::leave},
        {Step::drop, 3, 3},
        {Step::settle}},
       {}},
      {"nor its leave, and the next drag is reported again",
       {{Step::motion},
        {Step::no_files},
        {Step::leave},
        {Step::settle},
        {Step::motion},
        {Step::data},
        {Step::drop, 1, 1}},
       {"app://drag-enter", "app://drag-drop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    std::vector<Json> payloads;
    DragTracker tracker([&](std::string_view name, Json payload) {
      names.emplace_back(name);
      payloads.push_back(std::move(payload));
    });
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case Step::motion:
          tracker.motion(step.x, step.y);
          break;
        case Step::data:
          tracker.data_received("file:///tmp/in.pdf\r\n", step.x, step.y);
          break;
        case Step::no_files:
          tracker.no_files();
          break;
        case Step::leave:
          tracker.leave();
          break;
        case Step::settle:
          tracker.settle_leave();
          break;
        case Step::drop:
          tracker.drop(step.x, step.y);
          break;
      }
    }
    EXPECT_EQ(names, c.events);
    // The names are compared in full above; here the enter and drop payloads must also carry the
    // decoded path, even when the drop came before the list.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == "app://drag-drop" || names[i] == "app://drag-enter") {
        EXPECT_EQ(payloads[i]["paths"], Json::array({"/tmp/in.pdf"}));
      }
    }
  }
}

// A true result from motion tells the caller to request the file list. The drop ends the drag, so
// the next motion asks again.
TEST(DragTracker, AskForTheListOncePerDrag) {
  DragTracker tracker([](std::string_view, Json) {});
  EXPECT_TRUE(tracker.motion(0, 0));
  EXPECT_FALSE(tracker.motion(1, 1));
  tracker.data_received("file:///a.pdf", 1, 1);
  tracker.drop(1, 1);
  EXPECT_TRUE(tracker.motion(0, 0));
}

TEST(DragTracker, AReplayedDropReportsWhatARealOneDoes) {
  std::vector<std::pair<std::string, Json>> events;
  DragTracker tracker([&](std::string_view name, Json payload) {
    events.emplace_back(std::string(name), std::move(payload));
  });
  // The second round reuses the same tracker, so state left over from the first replay would
  // change its events.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    events.clear();
    tracker.replay_drop("file:///tmp/scans\r\nfile:///tmp/a%20b.pdf\r\n", 40, 50);
    tracker.settle_leave();  // GTK's idle callback after the leave comes too late to count
    // This must stop the test on a mismatch, because the lines below index three events.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, "app://drag-enter");
    EXPECT_EQ(events[1].first, "app://drag-over");
    EXPECT_EQ(events[2].first, "app://drag-drop");
    EXPECT_EQ(events[2].second, (Json{{"paths", {"/tmp/scans", "/tmp/a b.pdf"}},
                                      {"position", {{"x", 40}, {"y", 50}}}}));
  }
}

}  // namespace
}  // namespace qlx::platform
