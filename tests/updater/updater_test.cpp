/*
 * Tests version comparison, manifest parsing and the whole update flow against a local HTTPS
 * server. The fixture publishes a signed release; check_update stores a newer one in the shared
 * PendingUpdate, and install_update works from that, so a check has to come first. The installer
 * is a small script that leaves a marker file, while callbacks record progress events, engine
 * shutdowns and restarts for the tests to compare.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/engine_fakes.h"
#include "support/https_server.h"
#include "support/recording_engine.h"
#include "support/temp_dir.h"
#include "tools/compress/compress_hooks.h"
#include "updater/minisign_keys.h"
#include "updater/version.h"

namespace qlx::updater {
namespace {

namespace fs = std::filesystem;
using test::HttpsServer;

// Components compare as numbers, so 0.10.0 is above 0.9.3 although it sorts lower as text. Missing
// components count as zero, which makes 1.2 equal to 1.2.0, and a leading v is ignored.
TEST(Versions, AreComparedByTheirNumbers) {
  struct Case {
    std::string a;
    std::string b;
    int order;
  } cases[] = {
      {"0.10.0", "0.9.3", 1}, {"1.2", "1.2.0", 0}, {"v1.2.3", "1.2.3", 0},
      {"1.2.3", "1.2.4", -1}, {"2", "1.99.99", 1}, {"0.3.2", "0.3.10", -1},
  };
  for (const auto& k : cases) {
    auto a = parse_version(k.a);
    auto b = parse_version(k.b);
    ASSERT_TRUE(a.ok() && b.ok()) << k.a << " " << k.b;
    EXPECT_EQ(compare_versions(*a, *b), k.order) << k.a << " vs " << k.b;
  }
  // Each component needs at least one digit and nothing else, so empty components and suffixes
  // such as "-beta" are refused.
  for (const std::string bad : {"", "1..2", "1.2-beta", ".1", "1.", "one"}) {
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
  }
}

// One call of the emit callback. The name arrives as a view and is copied, so it stays valid after
// the call.
struct Emitted {
  std::string name;
  Json payload;
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key comes first: serve_release signs with it, and the config below takes its public
    // line.
    key = testing::make_minisign_key(dir.path(), "release");
    ASSERT_TRUE(key.has_value());
    // The script writes its arguments to the marker, so the marker shows both that it ran and how
    // it was called.
    installer =
        "#!/bin/sh\nprintf '%s' \"$*\" > '" + (dir.path() / "marker").string() + "'\nexit 0\n";
    serve_release("0.4.0", installer);
    services.config.endpoint = server.url("/latest.json");
    services.config.public_key = key->public_line;
    // Lower than the served 0.4.0, so a first check finds an update.
    services.config.current_version = "0.3.2";
    // The test server's certificate is verified against this file.
    services.config.ca_file = server.ca_file();
    services.pending = &pending;
    services.engines = &engines.engines;
    // A folder of its own, so that a test can check that nothing was left behind in it.
    services.temp_dir = dir.path() / "tmp";
    fs::create_directories(services.temp_dir);
    services.emit = [this](std::string_view name, const Json& payload) -> Status {
      // The lock lets the callback run on a thread other than the test's.
      std::lock_guard lock(mutex);
      emitted.push_back({std::string(name), payload});
      return {};
    };
    services.restart = [this] { ++restarts; };
    for (auto& engine : engines.all) {
      engine->on_shutdown = [this](const std::string& name) {
        std::lock_guard lock(mutex);
        shutdowns.push_back(name);
      };
    }
  }

  // Serves latest.json for `version` and its installer `body`, signed with `signing_key`.
  void serve_release(const std::string& version, const std::string& body,
                     const testing::MinisignKey* signing_key = nullptr,
                     std::optional<std::string> served_body = std::nullopt) {
    // The signature covers `body`, while the server sends `served_body` when one is given; a
    // difference between them makes a tampered download. Without `signing_key` the fixture's key
    // signs. A failed ASSERT in here leaves only this function, not the calling test.
    const auto signature =
        testing::minisign_sign(dir.path(), signing_key ? *signing_key : *key, body, false);
    ASSERT_TRUE(signature.has_value());
    const Json manifest = {
        {"version", version},
        {"notes", "Faster OCR"},
        {"platforms",
         {{"linux-x86_64", {{"url", server.url("/installer")}, {"signature", *signature}}}}}};
    server.serve("/latest.json", HttpsServer::Response::full(manifest.dump()));
    server.serve("/installer",
                 HttpsServer::Response::without_length(served_body.value_or(body), 7));
  }

  std::vector<std::string> shut_down() {
    // Returns a copy taken under the lock, so the caller can compare it without holding the mutex.
    std::lock_guard lock(mutex);
    return shutdowns;
  }

  // Declared before the server, which is built from its path, and so also removed after the server
  // is gone.
  testing::TempDir dir;
  HttpsServer server{dir.path()};
  std::optional<testing::MinisignKey> key;
  std::string installer;
  PendingUpdate pending;
  testing::RecordingEngines engines;
  UpdateServices services;
  std::mutex mutex;
  std::vector<Emitted> emitted;
  std::vector<std::string> shutdowns;
  int restarts = 0;
};

TEST_F(UpdaterTest, ACheckKeepsTheNewestFindAndTheInstallRunsItAndRestarts) {
  auto found = check_update(services);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found,
            (Json{{"version", "0.4.0"}, {"currentVersion", "0.3.2"}, {"notes", "Faster OCR"}}));

  // A later check that finds nothing newer keeps the earlier find.
  server.serve("/latest.json",
               HttpsServer::Response::full(Json{
                   {"version", "0.3.2"},
                   {"platforms", {{"linux-x86_64", {{"url", "https://x/i"}, {"signature", "s"}}}}}}
                                               .dump()));
  auto none = check_update(services);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none, Json(nullptr));
  // The null result above must not have cleared the find.
  ASSERT_TRUE(pending.get().has_value());
  EXPECT_EQ(pending.get()->version, "0.4.0");

  // The manifest now names 0.3.2, so this succeeds only because the install uses the pending
  // release and not a freshly read manifest.
  auto installed = install_update(services);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(testing::slurp(dir.path() / "marker"), "--passive");
  EXPECT_EQ(restarts, 1);
  // The shutdown order is fixed and part of what is checked.
  EXPECT_EQ(shut_down(),
            (std::vector<std::string>{"ocr", "extract", "compress", "split", "merge"}));
  // Every piece gave one event; without a Content-Length the total is null.
  ASSERT_FALSE(emitted.empty());
  std::uint64_t previous = 0;
  for (const auto& e : emitted) {
    EXPECT_EQ(e.name, kUpdateProgressEvent);
    EXPECT_EQ(e.payload.at("total"), nullptr);
    // Strictly greater, and starting from 0: an event without new bytes would fail here. The count
    // is a running total, so the last one equals the installer's size.
    EXPECT_GT(e.payload.at("downloaded").get<std::uint64_t>(), previous);
    previous = e.payload.at("downloaded").get<std::uint64_t>();
  }
  EXPECT_EQ(previous, installer.size());
  // The private folder the installer ran from is gone.
  EXPECT_TRUE(fs::is_empty(services.temp_dir));
}

TEST_F(UpdaterTest, ALaterNewerReleaseReplacesThePendingOne) {
  ASSERT_TRUE(check_update(services).ok());
  // 0.5.1 is above both the running 0.3.2 and the pending 0.4.0, so the pending one has to give
  // way.
  serve_release("0.5.1", installer);
  auto found = check_update(services);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->at("version"), "0.5.1");
  EXPECT_EQ(pending.get()->version, "0.5.1");
}

TEST_F(UpdaterTest, AnInstallerThatFailsItsCheckIsNeverRunAndTheEnginesKeepRunning) {
  const auto other_key = testing::make_minisign_key(dir.path(), "other");
  ASSERT_TRUE(other_key.has_value());
  struct Case {
    std::string what;
    std::function<void()> serve;
    std::string error;
  } cases[] = {
      {"tampered", [&] { serve_release("0.4.0", installer, nullptr, installer + "rm -rf ~\n"); },
       "Download failed: The update's signature does not match the file"},
      {"another key", [&] { serve_release("0.4.0", installer, &*other_key); },
       "Download failed: The update was signed with another key"},
      {"missing",
       [&] {
         serve_release("0.4.0", installer);
         // Only the installer's response is replaced. The manifest stays valid, so the check
         // succeeds and the 404 appears during the install.
         server.serve("/installer", HttpsServer::Response::failing(404));
       },
       "Download failed: Download request failed with status: 404"},
  };
  for (const auto& k : cases) {
    // Serving has to come before the check, because the check is what reads the new manifest and
    // its signature.
    k.serve();
    ASSERT_TRUE(check_update(services).ok()) << k.what;
    auto installed = install_update(services);
    ASSERT_FALSE(installed.ok()) << k.what;
    EXPECT_EQ(installed.error(), k.error) << k.what;
    // The list is not cleared between cases, so it must stay empty throughout: the download and
    // the signature check come before any engine is shut down.
    EXPECT_TRUE(shut_down().empty()) << k.what;
    EXPECT_FALSE(fs::exists(dir.path() / "marker")) << k.what;
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(fs::is_empty(services.temp_dir)) << k.what;
  }
}

TEST_F(UpdaterTest, AFailedInstallLeavesTheEnginesShutDownUntilARestart) {
  // A real engine for one tool: after the shutdown it refuses to start again.
  testing::FakeEngineWorld world;
  EngineState state;
  state.settings = compress_settings_default();
  auto compress =
      world.make(compress_hooks(), std::move(state), dir.path() / "compress-queue.json");
  // This takes the place of the recording engine, which is why "compress" is absent from the
  // recorded shutdowns below.
  engines.engines.set(ToolKey::compress, compress);
  const std::string failing = "#!/bin/sh\nexit 3\n";
  // Signed with the right key, so the script passes verification and its exit code 3 is what fails
  // the install.
  serve_release("0.4.0", failing);
  ASSERT_TRUE(check_update(services).ok());

  auto installed = install_update(services);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "Install failed: The installer ended with code 3");
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(shut_down(), (std::vector<std::string>{"ocr", "extract", "split", "merge"}));
  // The shutdown is not undone when the installer fails; the engine refuses to start and asks for
  // a restart.
  auto started = compress->start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Restart the app to continue");
  EXPECT_TRUE(fs::exists(dir.path() / "compress-queue.json"));
}

TEST_F(UpdaterTest, NothingToInstallOrNoUpdatesInThisBuild) {
  // No check has run, so nothing is pending and the install ends before any progress event.
  auto nothing = install_update(services);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "No update available. Check for updates first.");
  EXPECT_TRUE(emitted.empty());

  // The endpoint and the public key are both required; each pair leaves out one of them.
  const std::pair<std::string, std::string> settings[] = {{"", key->public_line},
                                                          {server.url("/latest.json"), ""}};
  for (const auto& [endpoint, public_key] : settings) {
    services.config.endpoint = endpoint;
    services.config.public_key = public_key;
    auto checked = check_update(services);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), "Updates aren't set up in this build");
  }
  // The settings are checked before the network is used, so the server saw no request at all.
  EXPECT_EQ(server.requests("/latest.json"), 0);
  // This build was configured without either.
  EXPECT_TRUE(built_in_updater_config().endpoint.empty());
}

// The last case lacks a version and also has no platforms; the version error is the one reported,
// so that check comes first. An entry for another system does not count as an installer for this
// one.
TEST(ReleaseManifest, NeedsAVersionAndAnHttpsInstallerForThisSystem) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  } cases[] = {
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/i","signature":"s"}}})",
       ""},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h/i","signature":"s"}}})",
       "The release has no installer for this system"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"http://h/i","signature":"s"}}})",
       "The release's installer address is not HTTPS"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/i"}}})",
       "The release manifest has no installer signature"},
      {R"({"platforms":{}})", "The release manifest has no version"},
  };
  for (const auto& k : cases) {
    auto release = parse_release_manifest(k.text);
    if (k.error.empty()) {
      ASSERT_TRUE(release.ok()) << release.error();
      // Notes are optional: a manifest without them is still read, and the field stays unset.
      EXPECT_EQ(release->notes, std::nullopt);
    } else {
      ASSERT_FALSE(release.ok()) << k.text;
      EXPECT_EQ(release.error(), k.error);
    }
  }
}

}  // namespace
}  // namespace qlx::updater
