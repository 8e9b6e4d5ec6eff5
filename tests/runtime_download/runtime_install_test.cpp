/*
 * Exercises the download and import of the runtime end to end, against a local HTTPS server and
 * archives packed on the spot. Set-up packs an archive, derives a Pin from its bytes and fills a
 * RuntimeServices that points at the fixture's own app runtime, engines and event log. A test
 * typically changes one of these, calls download_runtime or import_runtime, and then checks the
 * folder on disk, what the engines were handed, the events and runtime_setup_status. The cancel
 * flag and the last error belong to the process rather than the fixture, so set-up resets them.
 */
#include "runtime_download/runtime_install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_runtime.h"
#include "engine/keep_awake.h"
#include "platform/file_digest.h"
#include "platform/quiet_process.h"
#include "runtime/probes.h"
#include "runtime_download/archive_maker.h"
#include "support/engine_fakes.h"
#include "support/https_server.h"
#include "support/recording_engine.h"
#include "support/temp_dir.h"
#include "tools/ocr/ocr_hooks.h"

namespace qlx::runtime_download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpsServer;
using testing::ArchiveEntry;
using testing::file_entry;

constexpr const char* kId = "0123456789abcdef";
constexpr const char* kDamaged = "The download is damaged. Try again.";

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  // With an error code the iterator's constructor doesn't throw: a missing folder gives an empty
  // list. The sort below is needed because directory order is unspecified.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Emitted {
  std::string name;
  Json payload;
};

class RuntimeInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `needed` reads QLX_RUNTIME_DIR; the run's own environment must not decide the tests.
    if (const char* v = std::getenv("QLX_RUNTIME_DIR")) saved_runtime_dir_ = v;
    unsetenv("QLX_RUNTIME_DIR");
    // The flags are the process's; an earlier test in this process may have left an error.
    auto& state = runtime_download_state();
    state.cancel = false;
    {
      std::lock_guard lock(state.mutex);
      state.last_error.reset();
    }
    fs::create_directories(packs);
    // Incompressible, so that the archive is large enough for many progress steps.
    archive_bytes = make_archive("good", {file_entry("python/bin/python3", "#!python"),
                                          file_entry("payload", test::pattern_bytes(300'000, 1))});
    // Taken from the bytes just packed, so size and digest match whatever libarchive and zstd
    // produce here.
    pin = Pin{kId, server.url(archive_path), archive_bytes.size(), test::sha256_hex(archive_bytes)};
    server.serve(archive_path, HttpsServer::Response::slow(archive_bytes, 16'384, 1ms));
    services.pin = pin;
    services.root = root;
    services.app_runtime = &app_runtime;
    services.engines = &engines.engines;
    services.ca_file = server.ca_file();
    services.emit = [this](std::string_view name, const Json& payload) -> Status {
      std::lock_guard lock(mutex);
      emitted.push_back({std::string(name), payload});
      // Called with the mutex held: a hook that calls events() would deadlock, since std::mutex
      // isn't recursive.
      if (on_emit) on_emit(name);
      return {};
    };
  }
  void TearDown() override {
    if (saved_runtime_dir_) setenv("QLX_RUNTIME_DIR", saved_runtime_dir_->c_str(), 1);
  }

  // Writes the archive under `packs` and answers its bytes.
  std::string make_archive(const std::string& name, const std::vector<ArchiveEntry>& entries) {
    const fs::path file = packs / (name + ".tar.zst");
    EXPECT_TRUE(testing::make_tar_zst(file, entries));
    return read_file(file);
  }

  // Answers a copy, so callers can iterate over it while a run is still emitting.
  std::vector<Emitted> events() {
    std::lock_guard lock(mutex);
    return emitted;
  }
  std::vector<Emitted> events_named(std::string_view name) {
    std::vector<Emitted> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Holds only while no run has succeeded: the app runtime still carries the failure it was
  // constructed with, and no engine has been handed anything, not even an error.
  void expect_untouched_runtime() {
    auto current = app_runtime.get();
    ASSERT_FALSE(current.ok());
    EXPECT_EQ(current.error(), "no runtime yet");
    for (auto& engine : engines.all) EXPECT_TRUE(engine->runtimes().empty()) << engine->name();
  }

  // Comes first because server, root and packs are initialised from its path, and members are
  // initialised in declaration order.
  testing::TempDir dir;
  HttpsServer server{dir.path()};
  // Not created by set-up, so a first run starts without a root folder. The extra level `local`
  // gives an entry that climbs out of the staging folder a place to land that is still inside the
  // temp folder.
  fs::path root = dir.path() / "local" / "runtime";
  fs::path packs = dir.path() / "packs";
  std::string archive_path = std::string("/runtime/linux-x86_64/") + kId + ".tar.zst";
  std::string archive_bytes;
  Pin pin;
  AppRuntime app_runtime{fail("no runtime yet")};
  testing::RecordingEngines engines;
  RuntimeServices services;
  std::mutex mutex;
  std::vector<Emitted> emitted;
  std::function<void(std::string_view)> on_emit;

 private:
  std::optional<std::string> saved_runtime_dir_;
};

TEST_F(RuntimeInstallTest, ADownloadInstallsTheRuntimeAndHandsItToEveryEngine) {
  // Left by earlier versions: another runtime, a stray file, an unpack cut off.
  fs::create_directories(root / "fedcba9876543210" / "python");
  std::ofstream(root / "stray.txt") << "x";
  fs::create_directories(root / (std::string(kId) + ".part") / "half");

  auto answer = download_runtime(services);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));

  const fs::path installed = root / kId;
  EXPECT_EQ(read_file(installed / "python/bin/python3"), "#!python");
  EXPECT_EQ(entries_of(root), std::vector<std::string>{kId});
  auto current = app_runtime.get();
  ASSERT_TRUE(current.ok()) << current.error();
  EXPECT_EQ(current->python, installed / "python/bin/python3");
  for (auto& engine : engines.all) {
    auto handed = engine->runtimes();
    ASSERT_EQ(handed.size(), 1u) << engine->name();
    ASSERT_TRUE(handed[0].ok());
    EXPECT_EQ(*handed[0], *current) << engine->name();
  }

  const auto all = events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().name, kRuntimeChangedEvent);
  EXPECT_EQ(all.back().payload, Json(nullptr));
  EXPECT_EQ(events_named(kRuntimeChangedEvent).size(), 1u);
  const auto progress = events_named(kRuntimeProgressEvent);
  ASSERT_FALSE(progress.empty());
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    const auto downloaded = progress[i].payload.at("downloaded").get<std::uint64_t>();
    EXPECT_EQ(progress[i].payload.at("total").get<std::uint64_t>(), pin.size);
    // More than a 200th of the size since the previous event, except for the final one.
    if (i + 1 < progress.size()) {
      // The comparison is strict and the division is an integer one: a size of 300,000 gives
      // 1,500, so the next event needs at least 1,501 more bytes.
      EXPECT_GT(downloaded - previous, pin.size / 200) << i;
    }
    previous = downloaded;
  }
  EXPECT_EQ(previous, pin.size);
  // Steps of over a 200th can't fit 200 times into the whole; with the exempt final event the
  // count stays within 201.
  EXPECT_LE(progress.size(), 201u);

  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.at("user-agent"),
            std::string("CorvanePDFTools/") + QLX_APP_VERSION);

  EXPECT_EQ(runtime_setup_status(services), (Json{{"needed", false},
                                                  {"downloading", false},
                                                  {"sizeBytes", pin.size},
                                                  {"url", pin.url},
                                                  {"error", nullptr}}));
}

TEST_F(RuntimeInstallTest, AFailedRunLeavesTheRuntimeInUseAndReportsItsMessage) {
  // Same length as the real archive, so the size check passes and only the digest can give it
  // away.
  const std::string other = test::pattern_bytes(archive_bytes.size(), 9);
  const std::string no_python = make_archive("nopython", {file_entry("python/readme", "x")});
  const std::string escaping =
      make_archive("escape", {file_entry("python/bin/python3"), file_entry("../../escaped")});
  // A case overrides as little as it needs: an unset url or pin falls back to the fixture's.
  // Archives that must get past the size and digest checks bring their own pin, or they would be
  // refused as damaged before unpacking.
  struct Case {
    std::string what;
    HttpsServer::Response response;
    std::optional<std::string> url;
    std::optional<Pin> pin;  // replaces the fixture's pin (size, digest) when set
    std::string error;
  } cases[] = {
      {"longer", HttpsServer::Response::full(archive_bytes + "more"), {}, {}, kDamaged},
      {"shorter",
       HttpsServer::Response::full(archive_bytes.substr(0, archive_bytes.size() - 1)),
       {},
       {},
       kDamaged},
      {"wrong digest", HttpsServer::Response::full(other), {}, {}, kDamaged},
      {"missing",
       HttpsServer::Response::failing(404),
       {},
       {},
       "Download failed: The server answered with HTTP status 404"},
      {"cut off",
       HttpsServer::Response::cut_short(archive_bytes.substr(0, 1000), archive_bytes.size()),
       {},
       {},
       "Download failed: The connection closed before the whole file arrived"},
      {"plain http",
       HttpsServer::Response::full(archive_bytes),
       "http://127.0.0.1:" + std::to_string(server.port()) + archive_path,
       {},
       "Download failed: Only HTTPS addresses can be used"},
      {"no interpreter",
       HttpsServer::Response::full(no_python),
       {},
       Pin{kId, "", no_python.size(), test::sha256_hex(no_python)},
       "This file isn't the OCR engine for this version of the app."},
      {"escaping entry",
       HttpsServer::Response::full(escaping),
       {},
       Pin{kId, "", escaping.size(), test::sha256_hex(escaping)},
       "Can't unpack the OCR engine: “../../escaped” would be written outside the OCR engine's "
       "folder"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    emitted.clear();
    // Starts each case without a root, so whatever the checks below find there was left by this
    // run alone.
    fs::remove_all(root);
    const int before = server.requests(archive_path);
    server.serve(archive_path, k.response);
    services.pin = k.pin.value_or(pin);
    // Must follow the line above: the cases' own pins carry an empty url, which is replaced by the
    // fixture's address unless the case names one.
    services.pin->url = k.url.value_or(pin.url);

    auto answer = download_runtime(services);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), k.error);
    expect_untouched_runtime();
    EXPECT_FALSE(fs::exists(root / (std::string(kId) + ".tar.zst.part")));
    EXPECT_FALSE(fs::exists(root / kId));
    // Only an unpack that failed midway leaves its staging folder for the next run.
    EXPECT_EQ(fs::exists(root / (std::string(kId) + ".part")), k.what == "escaping entry");
    // Unpacking happens in the .part folder under local/runtime, so ../../ climbs to local, and
    // that is where the file would appear.
    EXPECT_FALSE(fs::exists(dir.path() / "local" / "escaped"));
    if (k.what == "plain http") {
      // The scheme is rejected before anything is fetched: the server's request count hasn't
      // moved.
      EXPECT_EQ(server.requests(archive_path), before);
    }
    const auto status = runtime_setup_status(services);
    EXPECT_EQ(status.at("error"), k.error);
    EXPECT_EQ(status.at("downloading"), false);
    EXPECT_EQ(status.at("needed"), true);
    const auto changed = events_named(kRuntimeChangedEvent);
    // A failed run announces the change too, once and as its last event, by which time its error
    // can be read from the status.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(events().back().name, kRuntimeChangedEvent);
  }
}

TEST_F(RuntimeInstallTest, CancelStopsTheDownloadAtItsNextPiece) {
  // A cancel sent while nothing runs is cleared by the next run.
  EXPECT_EQ(cancel_runtime_download(), Json(nullptr));
  server.serve(archive_path, HttpsServer::Response::slow(archive_bytes, 16'384, 20ms));
  // Cancels from inside the run, at its first progress event, so the moment doesn't depend on
  // timing. Exactly one progress event is then expected, because the run must stop before it
  // reports a second.
  on_emit = [](std::string_view name) {
    if (name == kRuntimeProgressEvent) (void)cancel_runtime_download();
  };

  auto answer = download_runtime(services);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Cancelled");
  EXPECT_EQ(events_named(kRuntimeProgressEvent).size(), 1u);
  EXPECT_FALSE(fs::exists(root / (std::string(kId) + ".tar.zst.part")));
  expect_untouched_runtime();
  EXPECT_EQ(runtime_setup_status(services), (Json{{"needed", true},
                                                  {"downloading", false},
                                                  {"sizeBytes", pin.size},
                                                  {"url", pin.url},
                                                  {"error", "Cancelled"}}));

  // The next run starts afresh and is not cancelled by the earlier request.
  on_emit = nullptr;
  ASSERT_TRUE(download_runtime(services).ok());
  EXPECT_TRUE(runtime_installed(root, pin));
  EXPECT_EQ(runtime_setup_status(services).at("error"), nullptr);
}

TEST_F(RuntimeInstallTest, ASecondRunWhileOneDownloadsIsRefusedAndLeavesTheFirstAlone) {
  // At 16,384 bytes a piece, the 300,000 bytes of payload take about 19 pieces; 10 ms apart, they
  // keep the first run busy while the second is tried.
  server.serve(archive_path, HttpsServer::Response::slow(archive_bytes, 16'384, 10ms));
  std::thread first_run([&] { EXPECT_TRUE(download_runtime(services).ok()); });
  // A progress event proves that the first run is under way. The 20 s limit keeps a run that never
  // reports from hanging the test.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (events_named(kRuntimeProgressEvent).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(runtime_setup_status(services).at("downloading"), true);
  auto second = import_runtime(services, packs / "good.tar.zst");
  // Joined before the first ASSERT: leaving the test with the thread still joinable would end the
  // process through std::terminate.
  first_run.join();

  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Already downloading");
  EXPECT_EQ(events_named(kRuntimeChangedEvent).size(), 1u);
  EXPECT_TRUE(runtime_installed(root, pin));
  // The refusal goes to its caller only; it isn't recorded as the last error, and it raises no
  // change event.
  EXPECT_EQ(runtime_setup_status(services).at("error"), nullptr);
}

TEST_F(RuntimeInstallTest, AnInstalledRuntimeAnswersAtOnceWithoutReadingTheChosenFile) {
  ASSERT_TRUE(import_runtime(services, packs / "good.tar.zst").ok());
  emitted.clear();
  for (auto& engine : engines.all) engine->runtimes().clear();

  // A file that doesn't exist would fail if it were opened, so success shows that the check for an
  // installed runtime comes first.
  auto imported = import_runtime(services, dir.path() / "does-not-exist.tar.zst");
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(*imported, Json(nullptr));
  ASSERT_TRUE(download_runtime(services).ok());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(server.requests(archive_path), 0);
}

TEST_F(RuntimeInstallTest, AnImportOfAnotherSizeIsDamagedAndTheChosenFileStays) {
  // One small file packs far smaller than the fixture's archive, so its size can't match the pin.
  const std::string other = make_archive("other", {file_entry("python/bin/python3", "other")});
  auto imported = import_runtime(services, packs / "other.tar.zst");
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error(), kDamaged);
  // The chosen file belongs to the caller, so a failed import must not delete it the way a failed
  // download drops its own partial file.
  EXPECT_EQ(read_file(packs / "other.tar.zst"), other);
  EXPECT_FALSE(fs::exists(root / (std::string(kId) + ".part")));
  expect_untouched_runtime();
}

TEST_F(RuntimeInstallTest, RunsThatCannotStartTouchNoState) {
  struct Case {
    std::string what;
    std::optional<Pin> pin;
    std::optional<fs::path> root;
    std::string error;
  } cases[] = {
      {"no manifest entry", std::nullopt, root, "This version of the app includes its OCR engine"},
      {"no root", pin, std::nullopt, "No place to save the OCR engine"},
  };
  // Both refusals come before the run changes any state: no event is sent and no last error is
  // kept, so the message reaches only the caller.
  for (const auto& k : cases) {
    services.pin = k.pin;
    services.root = k.root;
    auto answer = download_runtime(services);
    ASSERT_FALSE(answer.ok()) << k.what;
    EXPECT_EQ(answer.error(), k.error) << k.what;
    EXPECT_TRUE(events().empty()) << k.what;
    EXPECT_EQ(runtime_setup_status(services).at("error"), nullptr) << k.what;
  }
  // The root is still unset from the last case, so this is the status with neither pin nor root:
  // with nothing to fetch, nothing is needed.
  services.pin = std::nullopt;
  EXPECT_EQ(runtime_setup_status(services), (Json{{"needed", false},
                                                  {"downloading", false},
                                                  {"sizeBytes", 0},
                                                  {"url", nullptr},
                                                  {"error", nullptr}}));
}

TEST_F(RuntimeInstallTest, TheStartUpDownloadWritesItsFailureAsOneLine) {
  services.pin = std::nullopt;
  std::ostringstream err;
  // The failure goes to the stream as a fixed prefix, the run's own message and a newline. A run
  // that succeeds writes nothing.
  auto_download_runtime(services, err);
  EXPECT_EQ(err.str(), "OCR engine download: This version of the app includes its OCR engine\n");

  services.pin = pin;
  std::ostringstream quiet;
  auto_download_runtime(services, quiet);
  EXPECT_EQ(quiet.str(), "");
  EXPECT_TRUE(runtime_installed(root, pin));
}

TEST_F(RuntimeInstallTest, NeededIsFalseWhileTheRuntimeFolderIsNamedInTheEnvironment) {
  // Nothing is installed under the root here, so the variable alone turns needed off.
  setenv("QLX_RUNTIME_DIR", dir.str().c_str(), 1);
  EXPECT_EQ(runtime_setup_status(services).at("needed"), false);
  unsetenv("QLX_RUNTIME_DIR");
  EXPECT_EQ(runtime_setup_status(services).at("needed"), true);
}

TEST_F(RuntimeInstallTest, AnArchivePackedFromDebiansPackagesRunsTheWorkersRuntime) {
  const fs::path script = fs::path(QLX_SOURCE_DIR) / "scripts/make-runtime";
  auto packed = platform::run_quietly(
      {script, {(dir.path() / "made").string(), "--pack", packs.string(), "--id", kId}, {}});
  ASSERT_TRUE(packed.ok()) << packed.error();
  ASSERT_EQ(*packed, 0);
  const fs::path archive = packs / (std::string(kId) + ".tar.zst");
  auto digest = platform::file_sha256_hex(archive);
  ASSERT_TRUE(digest.ok());
  // Size and digest are computed from the packed file, since they aren't known beforehand; the id
  // must be the one given to the script.
  services.pin = Pin{kId, pin.url, fs::file_size(archive), *digest};

  auto imported = import_runtime(services, archive);
  ASSERT_TRUE(imported.ok()) << imported.error();

  // The engines' next workers and the probes run the unpacked interpreter with its own modules,
  // OCR programs and language data: nothing in it points back into the system any more.
  const fs::path installed = root / kId;
  // is_symlink looks at the link itself. A link to the system's interpreter could run just as well
  // on this machine and hide a runtime that isn't self-contained.
  EXPECT_FALSE(fs::is_symlink(installed / "python/bin/python3"));
  for (auto& engine : engines.all) {
    ASSERT_EQ(engine->runtimes().size(), 1u);
    EXPECT_EQ(engine->runtimes()[0]->root, installed);
  }
  const RuntimeInfo info = runtime_info(app_runtime);
  EXPECT_TRUE(info.ok) << info.error.value_or("");
  EXPECT_EQ(info.root, installed.string());
  EXPECT_TRUE(info.tesseract.has_value());
  EXPECT_NE(std::find(info.languages.begin(), info.languages.end(), "eng"), info.languages.end());
  const auto config = app_runtime.get();
  const std::string pdf = (dir.path() / "three.pdf").string();
  // The unpacked interpreter makes the test PDF with pikepdf, so a module that can't be imported
  // fails here first. With -c, sys.argv[1] is the path that follows the code.
  auto made = platform::run_quietly(
      {config->python,
       {"-c",
        "import sys, pikepdf\np = pikepdf.new()\nfor _ in range(3): p.add_blank_page()\n"
        "p.save(sys.argv[1])",
        pdf},
       config->env});
  ASSERT_TRUE(made.ok() && *made == 0);
  auto counts = page_counts(app_runtime, {pdf});
  ASSERT_TRUE(counts.ok()) << counts.error();
  EXPECT_EQ(*counts, Json::array({3}));

  // An OCR engine that was running without a runtime is handed this one and runs a job with it,
  // without a restart.
  EngineRuntime tasks(2, 2);
  EngineParts parts;
  parts.queue_path = dir.path() / "ocr-queue.json";
  parts.shared =
      Shared{std::make_shared<WorkerBudget>(2),
             std::make_shared<KeepAwake>(std::make_shared<testing::FakePower>()), nullptr};
  parts.sink = std::make_unique<testing::RecordingSink>();
  parts.wake = tasks.make_wake_signal();
  // The engine begins with a failure in place of a runtime. set_runtime replaces it only after
  // start_engine, and that order is what this part tests.
  parts.runtime = fail("The OCR engine isn't installed");
  EngineState state;
  state.settings = ocr_settings_default();
  auto ocr = std::make_shared<Engine>(ocr_hooks(ToolServices{}, dir.path()), std::move(parts),
                                      std::move(state));
  tasks.start_engine(ocr);
  ocr->set_runtime(app_runtime.get());
  const fs::path input = pdf;
  ASSERT_EQ(ocr->add_paths(std::span(&input, 1)).added, 1u);
  ASSERT_TRUE(ocr->start());
  Job job;
  // 1,200 rounds of 100 ms give the job about two minutes; if they run out, the status check below
  // fails and prints the job's message, if it has one.
  for (int i = 0; i < 1200; ++i) {
    // Returns a copy, so the job can be read after with_state has let go of the engine's state.
    job = ocr->with_state([](EngineState& s) { return *s.jobs.begin(); });
    if (is_final(job.status)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(job.status, JobStatus::done) << job.message.value_or("");
  ASSERT_TRUE(job.output);
  EXPECT_TRUE(fs::exists(*job.output));
  tasks.stop();
}

TEST(RuntimeInstalled, TheInterpreterMustBeAFile) {
  testing::TempDir dir;
  const Pin pin{kId, "", 1, ""};
  // A folder at the interpreter's path exists but isn't a file, so a plain existence check would
  // wrongly pass.
  fs::create_directories(dir.path() / kId / "python/bin/python3");
  EXPECT_FALSE(runtime_installed(dir.path(), pin));
  fs::remove(dir.path() / kId / "python/bin/python3");
  // One byte is enough: neither the content nor the pin's size and digest decide the answer here.
  std::ofstream(dir.path() / kId / "python/bin/python3") << "x";
  EXPECT_TRUE(runtime_installed(dir.path(), pin));
  EXPECT_FALSE(runtime_installed(std::nullopt, pin));
  EXPECT_FALSE(runtime_installed(dir.path(), std::nullopt));
}

TEST(RuntimeManifest, OnlyAWellFormedEntryForThisPlatformIsAPin) {
  const std::string id = "00112233aabbccdd";
  const std::string digest(64, 'a');
  const std::string url = "https://example.test/runtime/linux-x86_64/" + id + ".tar.zst";
  // Builds a manifest with one entry, leaving url, id and digest to vary so that a case can break
  // just one of them.
  auto entry = [&](const std::string& the_url, const std::string& the_id,
                   const std::string& the_digest) {
    return R"({"linux-x86_64":{"id":")" + the_id + R"(","url":")" + the_url +
           R"(","size":107655267,"sha256":")" + the_digest + R"("}})";
  };
  // ok and pin are separate because a manifest without an entry for this platform is valid and
  // yields no pin, while a malformed one is an error. The windows-x86_64 entry has nothing but a
  // short id and still passes, so another platform's entry isn't held to these rules.
  struct Case {
    std::string text;
    std::optional<Pin> pin;
    bool ok;
  } cases[] = {
      {entry(url, id, digest), Pin{id, url, 107655267, digest}, true},
      {"{}", std::nullopt, true},
      {R"({"windows-x86_64":{"id":"x"}})", std::nullopt, true},
      {entry("http://example.test/runtime/linux-x86_64/" + id + ".tar.zst", id, digest), {}, false},
      {entry("https://example.test/runtime/linux-x86_64/other.tar.zst", id, digest), {}, false},
      {entry(url, "00112233AABBCCDD", digest), {}, false},
      {entry(url, id, "abc"), {}, false},
      {"[]", {}, false},
      {"not json", {}, false},
  };
  for (const auto& k : cases) {
    auto parsed = parse_runtime_manifest(k.text);
    ASSERT_EQ(parsed.ok(), k.ok) << k.text;
    if (k.ok) {
      EXPECT_EQ(*parsed, k.pin) << k.text;
    }
  }
  // This build carries no entry for its platform.
  EXPECT_EQ(runtime_manifest(), std::nullopt);
}

}  // namespace
}  // namespace qlx::runtime_download
