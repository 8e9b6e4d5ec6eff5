/*
 * Checks that the fake world can build a compress engine and that starting it with an empty queue
 * launches no worker, yet still reports the run as begun and finished.
 */
#include <gtest/gtest.h>

#include "support/engine_fakes.h"
#include "support/temp_dir.h"
#include "tools/compress/compress_hooks.h"

namespace qlx {
namespace {

TEST(EngineFakes, BuildAnEngineThatStartsNothingWithoutJobs) {
  testing::TempDir dir;
  testing::FakeEngineWorld world;
  EngineState state;
  state.settings = compress_settings_default();
  auto engine = world.make(compress_hooks(), std::move(state), dir.path() / "compress-queue.json");
  ASSERT_TRUE(engine->start());
  auto times = engine->scheduler_start_times();
  EXPECT_TRUE(engine->scheduler_pass(times).empty());
  // Events wait in the engine until a pump pass hands them to the sink, so the order seen here is
  // the order of sending.
  engine->pump_pass();
  auto events = world.sink->take();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "engine://compress/meta");
  EXPECT_EQ(events[1].name, "engine://compress/finished");
}

}  // namespace
}  // namespace qlx
