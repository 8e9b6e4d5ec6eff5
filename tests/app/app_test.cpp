#include "app/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_keychain.h"
#include "support/processes.h"

#include "app/app_event_sink.h"
#include "app/app_exit.h"
#include "app/app_support.h"
#include "app/data_dirs.h"
#include "app/instance_lock.h"
#include "app/runtime_discovery.h"
#include "engine/engine.h"
#include "engine/queue_file.h"
#include "name_model/name_model.h"
#include "platform/fake_window_shell.h"
#include "round_trip/matter.h"
#include "tools/compress/compress_hooks.h"

namespace qlx::app {
namespace {

namespace fs = std::filesystem;
using testing::PrivateDesktop;
using testing::StubEngine;
using testing::TempDir;

// lstat looks at the entry itself, not at a link's target. The mask drops the file type but keeps
// the setuid, setgid and sticky bits, so a stray one also fails a comparison with 0700. If lstat
// fails, the zeroed struct gives mode 0, which fails it too.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DataDirs, TheDataFolderIsPrivateToTheUser) {
  struct Case {
    const char* name;
    bool user_base;
    std::optional<mode_t> existing_mode;  // the folder exists beforehand with this mode
  };
  const Case cases[] = {
      {"created below the user's data folder", true, std::nullopt},
      {"an existing folder is tightened", true, 0755},
      {"the fallback in the temporary folder is created", false, std::nullopt},
      {"an existing fallback of ours is tightened", false, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // Without a user data base the fallback in the temporary folder applies, named after the
    // user's id. Cases with `user_base` fill the base in below and expect the other path.
    DataDirInputs inputs{std::nullopt, tmp.path() / "tmp", ::getuid()};
    fs::create_directories(inputs.temp_dir);
    fs::path expected = inputs.temp_dir / ("corvane-pdf-tools-" + std::to_string(::getuid()));
    if (c.user_base) {
      inputs.user_data_base = tmp.path() / "share";
      expected = *inputs.user_data_base / "com.Tallowmere.pdftools";
    }
    if (c.existing_mode) {
      // The mode is set by a separate chmod, because what create_directories gives depends on the
      // umask.
      fs::create_directories(expected);
      ::chmod(expected.c_str(), *c.existing_mode);
    }
    auto dirs = resolve_data_dirs(inputs);
    ASSERT_TRUE(dirs) << dirs.error();
    EXPECT_EQ(dirs->data_dir, expected);
    EXPECT_EQ(dirs->local_data_dir, expected);
    EXPECT_EQ(mode_of(expected), 0700u);
  }
}

TEST(DataDirs, AFallbackThatIsALinkOrSomeoneElsesIsRefused) {
  TempDir tmp;
  const DataDirInputs inputs{std::nullopt, tmp.path(), ::getuid()};
  const fs::path fallback = tmp.path() / ("corvane-pdf-tools-" + std::to_string(::getuid()));
  fs::create_directories(tmp.path() / "elsewhere");
  // The link's target exists and belongs to the same user, so the refusal must come from the link
  // itself.
  fs::create_directory_symlink(tmp.path() / "elsewhere", fallback);
  auto linked = resolve_data_dirs(inputs);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("is a link"), std::string::npos);

  // Removes the link and not the folder behind it; a real folder then takes the same name.
  fs::remove(fallback);
  fs::create_directory(fallback);
  // Giving a folder to another user needs root, so this half runs for root and is passed over for
  // others.
  if (::getuid() == 0 && ::chown(fallback.c_str(), 65534, 65534) == 0) {
    auto foreign = resolve_data_dirs(inputs);
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().find("another user"), std::string::npos);
  }
}

TEST(InstanceLock, OneHolderPerDataFolderUntilItLetsGo) {
  TempDir dir;
  // Held in an optional so that reset() can let the lock go at a chosen point.
  std::optional<InstanceLock> first = InstanceLock::acquire(dir.path());
  EXPECT_EQ(first->outcome(), InstanceLock::Outcome::acquired);
  // The second attempt is refused even within the same process. The locks taken as temporaries in
  // this test end with their statement.
  EXPECT_EQ(InstanceLock::acquire(dir.path()).outcome(), InstanceLock::Outcome::held_elsewhere);
  first.reset();
  EXPECT_EQ(InstanceLock::acquire(dir.path()).outcome(), InstanceLock::Outcome::acquired);
  // A folder that doesn't exist is told apart from one that another holder has locked.
  EXPECT_EQ(InstanceLock::acquire(dir.path() / "missing").outcome(),
            InstanceLock::Outcome::unavailable);
}

// A runtime folder: the interpreter, and the worker scripts beside it when asked.
void make_runtime(const fs::path& root, bool with_worker) {
  // The files are empty: these tests look for them but don't run them.
  fs::create_directories(root / "python/bin");
  std::ofstream(root / "python/bin/python3") << "";
  if (with_worker) {
    fs::create_directories(root / "worker");
    std::ofstream(root / "worker/qlx_worker.py") << "";
  }
}

TEST(StartupRuntimeDiscovery, FindsTheRuntimeOrSaysWhyNot) {
  // The size shows how the message counts: 107,655,267 bytes become "107 MB", so megabytes are
  // decimal and cut down; rounding would give 108, and units of 1,048,576 bytes would give 102.
  const RuntimePin pin{"qlx-runtime-1", 107'655'267, "https://example.invalid/r.tar.zst"};
  const std::string downloading =
      "The OCR engine (107 MB) is downloading. It's needed once, after installing or updating.";
  struct Case {
    const char* name;
    bool env;
    bool with_pin;
    const char* runtime_at;  // relative to the temporary folder; empty: none
    bool worker;
    std::string expected_root_or_message;  // "root:<relative>" or a message prefix
  };
  // The first three cases have no variable and look for the pinned name in the download folder.
  // The other four have it and look in the search bases, where both the base and its "runtime"
  // subfolder count. The fourth also has a pin, and the variable still wins.
  const Case cases[] = {
      {"nothing downloaded yet", false, true, "", false, downloading},
      {"the download folder lacks the interpreter", false, true, "dl/other", true, downloading},
      {"the downloaded runtime", false, true, "dl/qlx-runtime-1", true, "root:dl/qlx-runtime-1"},
      {"runtime below the variable's folder", true, true, "env/runtime", true, "root:env/runtime"},
      {"the variable's folder itself", true, false, "env", true, "root:env"},
      {"no worker scripts near the root", true, false, "env/runtime", false,
       "Worker script not found near "},
      {"nothing found", true, false, "", false, "Bundled runtime not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    if (*c.runtime_at) make_runtime(tmp.path() / c.runtime_at, c.worker);
    DiscoveryInputs inputs;
    inputs.runtime_dir_env_present = c.env;
    if (c.with_pin) inputs.pin = pin;
    inputs.default_runtime_dir = tmp.path() / "dl";
    // "app" isn't created in any case; it stands second, as a base with nothing in it.
    if (c.env) inputs.search_bases = {tmp.path() / "env", tmp.path() / "app"};
    auto result = discover_runtime(inputs);
    if (c.expected_root_or_message.starts_with("root:")) {
      ASSERT_TRUE(result) << result.error();
      // Compared with the canonical path, as the temporary folder may itself be reached through a
      // link. substr(5) cuts off "root:".
      EXPECT_EQ(result->root, fs::canonical(tmp.path() / c.expected_root_or_message.substr(5)));
      EXPECT_EQ(result->python.filename(), "python3");
    } else {
      ASSERT_FALSE(result);
      // A prefix is enough, since some messages go on with paths that differ from run to run.
      EXPECT_TRUE(result.error().starts_with(c.expected_root_or_message)) << result.error();
    }
  }
}

TEST(StartupRuntimeDiscovery, TheNotFoundMessageNamesTheScriptAndEveryPlaceLookedIn) {
  TempDir tmp;
  DiscoveryInputs inputs;
  inputs.runtime_dir_env_present = true;
  inputs.search_bases = {tmp.path() / "x", tmp.path() / "y"};
  auto result = discover_runtime(inputs);
  ASSERT_FALSE(result);
  const std::string x = (tmp.path() / "x").string(), y = (tmp.path() / "y").string();
  EXPECT_NE(result.error().find("scripts/make-runtime"), std::string::npos);
  // Pins the order as well: for each base its "runtime" subfolder first, then the base itself.
  EXPECT_TRUE(
      result.error().ends_with("Looked in: " + x + "/runtime, " + x + ", " + y + "/runtime, " + y))
      << result.error();
}

TEST(RuntimeLeftovers, OnlyPartEntriesGoAndLinksAreNotFollowed) {
  TempDir tmp;
  const fs::path runtime = tmp.path() / "runtime";
  tmp.write("runtime/qlx-runtime-1.tar.zst.part");
  tmp.write("runtime/qlx-runtime-1.part/python/lib/x.py");
  tmp.write("runtime/qlx-runtime-1/python/bin/python3");
  // Nothing stands before the suffix here, so this entry must stay.
  tmp.write("runtime/.part");
  tmp.write("outside/keep.txt");
  // The link's own name ends in ".part", so the link has to go while the file in its target
  // survives.
  fs::create_directory_symlink(tmp.path() / "outside", runtime / "linked.part");
  remove_runtime_leftovers(runtime);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(runtime)) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{".part", "qlx-runtime-1"}));
  EXPECT_TRUE(fs::exists(tmp.path() / "outside/keep.txt"));
}

// An app over a fake shell and a private data folder, set up as the program does.
struct AppFixture {
  PrivateDesktop desktop;
  platform::FakeWindowShell shell;
  // Declared last and so destroyed first, while the shell and the folder it was built on still
  // exist.
  std::unique_ptr<App> app;

  fs::path data_dir() const { return desktop.dir().path() / "data/app"; }

  // Builds the App but doesn't set it up, so a test can put queue files in place before and calls
  // setup_app itself.
  void make(AppServices services = {}) {
    fs::create_directories(data_dir());
    SetupOptions options;
    options.keychain = std::make_shared<testing::FakeKeychain>();
    // Fixed, so that the budget's capacity of 4 checked below doesn't depend on the machine.
    options.processor_count = 4;
    // With no place to search, the machine's own folders can't supply a runtime, and the tests can
    // count on its absence.
    options.search_bases = std::vector<fs::path>{};
    options.purge_stale_matters = false;
    app = std::make_unique<App>(shell, DataDirs{data_dir(), data_dir()}, std::move(services),
                                options);
  }
};

TEST(SetupApp, RestoresTheEnginesFromTheirQueueFilesNeverRunning) {
  AppFixture f;
  fs::create_directories(f.data_dir());
  EngineState saved;
  saved.settings = compress_settings_default();
  // With job 1 running as well, this is the queue file of a program that ended in the middle of a
  // job.
  saved.state = RunState::running;
  for (std::uint64_t id : {1, 2, 3}) {
    Job job;
    job.id = id;
    job.input = "/nowhere/" + std::to_string(id) + ".pdf";
    job.status = id == 1 ? JobStatus::running : JobStatus::queued;
    job.attempts = 1;
    saved.jobs.insert_or_assign(job);
  }
  // Must lie above the highest id in use, here 3.
  saved.next_id = 4;
  auto text = persisted_to_json(saved);
  ASSERT_TRUE(text);
  std::ofstream(queue_file_path(f.data_dir(), ToolKey::compress)) << *text;
  // A damaged file for one engine must not keep setup from finishing or the compress queue from
  // coming back.
  std::ofstream(f.data_dir() / "ocr-queue.json") << "{damaged";
  fs::create_directories(f.data_dir() / "name-model.part/half");

  f.make();
  setup_app(*f.app);

  ASSERT_TRUE(f.app->set_up);
  auto* compress = f.app->engines.find(ToolKey::compress);
  ASSERT_NE(compress, nullptr);
  const Json snapshot = compress->get_snapshot();
  // A saved running state comes back as paused, so work doesn't restart by itself. Job 1 returns
  // to the queue with a message, and its attempt count stays at 1.
  EXPECT_EQ(snapshot["state"], "paused");
  ASSERT_EQ(snapshot["jobs"].size(), 3u);
  EXPECT_EQ(snapshot["jobs"][0]["status"], "queued");
  EXPECT_EQ(snapshot["jobs"][0]["message"], "Interrupted — will restart");
  EXPECT_EQ(snapshot["jobs"][0]["attempts"], 1);
  EXPECT_FALSE(fs::exists(f.data_dir() / "name-model.part"));
  EXPECT_EQ(f.app->matters->key_dir(), f.data_dir() / "keys");
  EXPECT_EQ(f.app->name_model_dir, f.data_dir() / "name-model");
  EXPECT_EQ(f.app->shared.budget->capacity(), 4u);
  // Without a runtime every engine, and the runtime state, carry the reason.
  auto runtime = f.app->app_runtime->get();
  ASSERT_FALSE(runtime);
  // Starting an engine fails with the very text that the runtime state holds.
  EXPECT_EQ(compress->start().error(), runtime.error());
  f.app->runtime.stop();
}

// The page reads each engine's state, fatal text and settings from its first meta event.
TEST(SetupApp, EachRestoredEnginesPumpSendsOneMetaEventFirst) {
  AppFixture f;
  fs::create_directories(f.data_dir());
  // Only compress gets a queue file; the other engines have none and must still send their event.
  EngineState saved;
  saved.settings = compress_settings_default();
  auto text = persisted_to_json(saved);
  ASSERT_TRUE(text);
  std::ofstream(queue_file_path(f.data_dir(), ToolKey::compress)) << *text;

  f.make();
  setup_app(*f.app);
  const std::vector<std::string> expected = {"engine://ocr/meta", "engine://extract/meta",
                                             "engine://compress/meta", "engine://split/meta",
                                             "engine://merge/meta"};
  std::vector<std::string> seen;
  // Events arrive on their own time, so the shell is polled. `seen` is rebuilt on each try, or an
  // event would be counted again. Waiting for "at least" five leaves a surplus event in the list,
  // where the comparison below catches it.
  const bool all = testing::eventually([&] {
    seen.clear();
    for (const auto& e : f.shell.events()) seen.push_back(e.name);
    return seen.size() >= expected.size();
  });
  // Stopped before the assertion, because a failing ASSERT_TRUE leaves the test at once.
  f.app->runtime.stop();
  ASSERT_TRUE(all) << seen.size() << " events";
  // Both lists are sorted, as the order in which the engines report isn't part of the promise.
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(seen, sorted) << "one meta event per engine, and no other event";
  for (const auto& e : f.shell.events()) EXPECT_EQ(e.payload["state"], "idle") << e.name;
}

TEST(SetupApp, UsageAndTheRuntimeDownloadStartOnlyWhenDue) {
  struct Case {
    const char* name;
    bool consent;
    bool pin;
    bool installed;
    bool env;
    bool expect_download;
    std::size_t expect_events;
  };
  // A download needs a pin, no installed runtime and no environment variable; consent plays no
  // part in it. Consent decides about the start event alone: without it the queue holds 0 events,
  // with it 1.
  const Case cases[] = {
      {"consent given, nothing installed", true, true, false, false, true, 1},
      {"no consent", false, true, false, false, true, 0},
      {"already installed", true, true, true, false, false, 1},
      {"QLX_RUNTIME_DIR set, even empty", true, true, false, true, false, 1},
      {"no manifest entry", true, false, false, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    if (c.env) ::setenv("QLX_RUNTIME_DIR", "", 1);
    int downloads = 0, loops = 0;
    AppServices services;
    services.usage_endpoint = "https://usage.example.invalid/v1/events";
    services.read_prefs = [&](const fs::path& file) {
      EXPECT_EQ(file.filename(), "analytics.json");
      return Prefs{c.consent, true};
    };
    services.app_started_event = [] { return UsageEvent{AppStartedEvent{}}; };
    services.start_usage_send_loop = [&](App&, std::shared_ptr<UsageState>) { ++loops; };
    if (c.pin) services.runtime_manifest = [] { return RuntimePin{"rt", 1, "u"}; };
    services.runtime_installed = [&](const RuntimePin&, const fs::path& dir) {
      EXPECT_EQ(dir, f.data_dir() / "runtime");
      return c.installed;
    };
    services.auto_download_runtime = [&](App&) { ++downloads; };
    f.make(std::move(services));
    setup_app(*f.app);
    EXPECT_EQ(downloads, c.expect_download ? 1 : 0);
    // The send loop starts once in every case, even without consent; what changes is whether an
    // event is waiting.
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(f.app->shared.usage->locked([](UsageState::Queue& q) { return q.events.size(); }),
              c.expect_events);
    f.app->runtime.stop();
  }
}

// An app whose engines are stand-ins, so the exit rules can be seen in isolation.
struct ExitFixture {
  platform::FakeWindowShell shell;
  // The shell must be declared before the app that is built on it. The paths don't exist, so no
  // real data folder is touched.
  App app{shell, DataDirs{"/nonexistent", "/nonexistent"}};
  std::vector<std::shared_ptr<StubEngine>> engines;

  explicit ExitFixture(std::vector<bool> busy) {
    for (std::size_t i = 0; i < busy.size(); ++i) {
      // Flag i belongs to the i-th tool in engine order. A shorter list leaves the remaining tools
      // without an engine, as the two-engine fixture below does; a longer one would read past the
      // order.
      const ToolKey tool = kEngineOrder[i];
      auto engine = std::make_shared<StubEngine>(std::string(tool_key_name(tool)), busy[i]);
      engines.push_back(engine);
      app.engines.set(tool, engine);
    }
    // Set by hand, because setup_app isn't run here.
    app.set_up = true;
  }
  int confirm_events() const {
    int n = 0;
    // Counts an event when both the name and the null payload match, so a confirm event carrying
    // data would be missed and fail the test.
    for (const auto& e : shell.events()) n += e.name == "app://confirm-quit" && e.payload.is_null();
    return n;
  }
};

TEST(AppExit, CloseAndExitWithoutACodeAreRefusedWhileWorkRuns) {
  struct Case {
    const char* name;
    std::vector<bool> busy;
    std::optional<int> exit_code;  // none: a close request
    bool refused;
    std::vector<int> asked;  // how often each engine was asked
  };
  // `asked` pins the short cut: engines are asked in order until one is busy, so {true, true, ...}
  // gives 1, 0, 0, 0, 0. An exit with a code asks none of them.
  const Case cases[] = {
      {"idle close", {false, false, false, false, false}, std::nullopt, false, {1, 1, 1, 1, 1}},
      {"the first busy stops the questions",
       {true, true, false, false, false},
       std::nullopt,
       true,
       {1, 0, 0, 0, 0}},
      {"the last busy", {false, false, false, false, true}, std::nullopt, true, {1, 1, 1, 1, 1}},
      {"an exit with a code always passes",
       {true, true, true, true, true},
       0,
       false,
       {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExitFixture f(c.busy);
    const bool refused =
        c.exit_code ? on_exit_requested(f.app, c.exit_code) : on_close_requested(f.app);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(f.confirm_events(), c.refused ? 1 : 0);
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      EXPECT_EQ(f.engines[i]->busy_questions, c.asked[i]) << "engine " << i;
    }
  }
  // In the table a missing code stands for a close request, so an exit request without a code is
  // checked here on its own.
  ExitFixture busy({false, true});
  EXPECT_TRUE(on_exit_requested(busy.app, std::nullopt));
  EXPECT_EQ(busy.confirm_events(), 1);
}

TEST(AppExit, TheExitShutsEveryEngineDownAndFlushesUsageOnlyWhenOn) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    // Busy and idle engines are mixed, since the exit must shut both kinds down exactly once.
    ExitFixture f({true, false, true, false, false});
    int flushes = 0, cancels = 0;
    f.app.services.flush_usage_with_timeout = [&](App&, UsageState&) { ++flushes; };
    f.app.services.cancel_downloads = [&] { ++cancels; };
    // The first preference switches usage on or off. The flush depends on it, while cancelling
    // downloads happens once either way.
    f.app.shared.usage = std::make_shared<UsageState>("/nonexistent", "https://u.invalid/v1/events",
                                                      "0.3.2", Prefs{enabled, true});
    on_exit(f.app);
    for (const auto& engine : f.engines) EXPECT_EQ(engine->shutdowns, 1);
    EXPECT_EQ(flushes, enabled ? 1 : 0);
    // Downloads still running stop at their next piece of data, and so do update transfers.
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(f.app.ending);
  }
}

TEST(AppEventSink, EventsAndAttentionGoToTheShell) {
  platform::FakeWindowShell shell;
  AppEventSink sink(shell);
  sink.emit("engine://compress/finished", Json{{"ok", 1}});
  sink.request_attention();
  // The attention request is counted apart and must not show up as a second event.
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].name, "engine://compress/finished");
  EXPECT_EQ(shell.attention_requests(), 1);
}

}  // namespace
}  // namespace qlx::app
