/*
 * Takes the name model through its whole life against a local HTTPS server: download, checks,
 * install, status and removal. Files go to a staging folder beside the target and are installed
 * once they have passed their checks, while events report progress and the end. The folder comes
 * from an environment variable or from a default passed to each call. That variable and the flag
 * for a running download belong to the whole process, so the fixture clears the one and checks the
 * other around its tests.
 */
#include "name_model/name_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "name_model/name_model_download.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace qlx::name_model {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpsServer;
using test::pattern_bytes;
using testing::read_file;

void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file of `size` bytes that takes no room on the disk.
void write_sparse(const fs::path& p, std::uintmax_t size) {
  write_file(p, "");
  fs::resize_file(p, size);
}

// The names of everything in `dir`, for comparing folder contents before and after.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  // With an error code, a missing folder gives an empty set instead of an exception.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// Records what a download emits. The emitter keeps a pointer to this object, so it must outlive
// the download, and the hook has to be set before the download starts because nothing guards it.
struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> seen;
  // Called on the download's thread with each event, before it is recorded.
  std::function<void(std::string_view, const Json&)> hook;

  platform::EventEmitter emitter() {
    return [this](std::string_view name, const Json& payload) {
      // The hook runs before the lock is taken, so it may block, as in the test with two
      // downloads, without holding up progress() or changed() on another thread.
      if (hook) hook(name, payload);
      std::lock_guard lock(mutex);
      seen.emplace_back(std::string(name), payload);
      return Status{};
    };
  }
  std::vector<Json> progress() {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (auto& [name, payload] : seen) {
      if (name == kProgressEvent) out.push_back(payload);
    }
    return out;
  }
  int changed() {
    std::lock_guard lock(mutex);
    int n = 0;
    for (auto& [name, payload] : seen) {
      if (name == kChangedEvent) {
        EXPECT_TRUE(payload.is_null());
        ++n;
      }
    }
    return n;
  }
};

// Gives each test its own folder, server and pair of small model files, with an interpreter script
// that passes the runtime check and one that fails it.
class NameModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value left in the environment would override default_dir and send the download to another
    // folder.
    unsetenv("QLX_NAME_MODEL_DIR");
    tokenizer = pattern_bytes(40'000, 11);
    model = pattern_bytes(120'000, 12);
    serve(tokenizer, model);
    // The && chain ends in `|| exit 3`, so one wrong argument or a missing variable makes the
    // script fail; otherwise it ends with status 0. The variable comes from services().
    ok_runtime = make_script("runtime-ok",
                             "[ \"$1\" = -I ] && [ \"$2\" = -c ] && "
                             "[ \"$3\" = 'import numpy, onnxruntime, tokenizers' ] && "
                             "[ \"$QLX_FAKE_RUNTIME\" = yes ] || exit 3\n");
    broken_runtime = make_script("runtime-broken", "exit 1\n");
  }
  void TearDown() override {
    unsetenv("QLX_NAME_MODEL_DIR");
    // The flag is shared by the whole process: a download still running here would turn away the
    // next test's.
    EXPECT_FALSE(name_model_downloading());
  }

  fs::path make_script(const std::string& name, const std::string& body) {
    const fs::path p = root.path() / name;
    write_file(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  // The two files as the server sends them, slowly enough to arrive in many pieces.
  void serve(const std::string& tokenizer_body, const std::string& model_body) {
    server.serve("/hub/tokenizer.json", HttpsServer::Response::slow(tokenizer_body, 4'096, 1ms));
    server.serve("/hub/onnx/model_int8.onnx", HttpsServer::Response::slow(model_body, 8'192, 1ms));
  }

  // Sizes and digests are worked out from the bodies made in SetUp, so a test that changes just
  // the server's answer gets a mismatch.
  std::vector<ModelFile> table() const {
    return {{"tokenizer.json", "tokenizer.json", tokenizer.size(), test::sha256_hex(tokenizer)},
            {"model_int8.onnx", "onnx/model_int8.onnx", model.size(), test::sha256_hex(model)}};
  }
  std::uint64_t total() const { return tokenizer.size() + model.size(); }

  // An empty path selects the interpreter that works. default_dir is read here, so a test that
  // changes it must do so before calling this.
  DownloadServices services(fs::path python = {}) {
    if (python.empty()) python = ok_runtime;
    DownloadServices s;
    s.source = {table(), server.url("/hub"), server.ca_file()};
    s.default_dir = default_dir;
    s.read_runtime = [this, python]() -> Result<RuntimeInterpreter> {
      ++runtime_reads;
      return RuntimeInterpreter{python, {{"QLX_FAKE_RUNTIME", "yes"}}};
    };
    s.emit = events.emitter();
    return s;
  }

  // An old model of the wrong size with a file of its own, to show what a download replaces.
  void put_old_model() {
    write_file(model_dir / "tokenizer.json", "old");
    write_file(model_dir / "model_int8.onnx", "old");
    write_file(model_dir / "notes.txt", "old");
  }

  // The order of these members matters, as they are initialised from top to bottom: the server and
  // the folders need root, and default_dir needs model_dir.
  testing::TempDir root;
  HttpsServer server{root.path()};
  const fs::path model_dir = root.path() / "data" / "name-model";
  const fs::path staging = root.path() / "data" / "name-model.part";
  // The default model folder, as the application shell hands it to every call.
  std::optional<fs::path> default_dir = model_dir;
  std::string tokenizer, model;
  fs::path ok_runtime, broken_runtime;
  Events events;
  int runtime_reads = 0;
};

TEST_F(NameModelTest, ADownloadReportsProgressOfTheWholeModelAndInstallsAtTheEnd) {
  put_old_model();
  // When the last byte has arrived the old model must still be in place: nothing is installed
  // before the second file has passed its check.
  bool old_model_kept_until_the_end = false;
  events.hook = [&](std::string_view name, const Json& payload) {
    // The last progress event is the moment when both files have arrived but nothing may be
    // installed yet, so the folders are inspected from inside it.
    if (name == kProgressEvent && payload["downloaded"] == total()) {
      old_model_kept_until_the_end = read_file(model_dir / "notes.txt") == "old" &&
                                     read_file(staging / "tokenizer.json") == tokenizer;
    }
  };

  auto result = download_name_model(services());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->is_null());
  EXPECT_TRUE(old_model_kept_until_the_end);
  EXPECT_EQ(read_file(model_dir / "tokenizer.json"), tokenizer);
  EXPECT_EQ(read_file(model_dir / "model_int8.onnx"), model);
  EXPECT_FALSE(fs::exists(model_dir / "notes.txt"));  // the default folder is replaced whole
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(events.changed(), 1);

  const auto progress = events.progress();
  ASSERT_GE(progress.size(), 2u);
  std::uint64_t last = 0;
  for (const auto& p : progress) {
    // The total is 40,000 + 120,000 bytes from the first event on, so a step must be larger than
    // 160,000 / 200 = 800 bytes, except for the last.
    EXPECT_EQ(p["total"], total());
    const std::uint64_t downloaded = p["downloaded"];
    // An event comes only after more than a two-hundredth of the total, or at the very end.
    EXPECT_TRUE(downloaded - last > total() / 200 || downloaded == total()) << downloaded;
    last = downloaded;
  }
  EXPECT_EQ(progress.back()["downloaded"], total());
}

TEST_F(NameModelTest, BrokenOrWrongFilesAreRefusedAndLeaveTheOldModelAlone) {
  const std::string longer = model + "x";
  std::string wrong = model;
  // One flipped bit keeps the size right, so just the digest can give this file away.
  wrong[500] = static_cast<char>(wrong[500] ^ 1);
  struct Case {
    const char* what;
    HttpsServer::Response model_answer;
    std::string error;
  } cases[] = {
      {"short file", HttpsServer::Response::full(model.substr(0, model.size() - 1)),
       "The download is damaged — try again"},
      {"too long", HttpsServer::Response::full(longer), "The download is damaged — try again"},
      {"wrong digest", HttpsServer::Response::full(wrong), "The download is damaged — try again"},
      {"cut off", HttpsServer::Response::cut_short(model.substr(0, 1'000), model.size()),
       "Download failed: The connection closed before the whole file arrived"},
      {"missing", HttpsServer::Response::failing(404),
       "Download failed: The server answered with HTTP status 404"},
  };
  put_old_model();
  const auto before = listing(model_dir);
  int changed = 0;
  for (const auto& c : cases) {
    // Only the second file is bad: the first one passes and is already staged, so each round also
    // shows that a half-filled staging folder is cleared.
    server.serve("/hub/onnx/model_int8.onnx", c.model_answer);
    auto result = download_name_model(services());
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(listing(model_dir), before) << c.what;
    EXPECT_EQ(read_file(model_dir / "tokenizer.json"), "old") << c.what;
    EXPECT_FALSE(fs::exists(staging)) << c.what;
    // A failed download sends the changed event too, once per attempt.
    EXPECT_EQ(events.changed(), ++changed) << c.what;
    EXPECT_EQ(result.error().find("127.0.0.1"), std::string::npos);
  }
  // Bytes beyond a file's size are refused as they come, never counted as progress.
  for (const auto& p : events.progress()) EXPECT_LE(p["downloaded"], total());
}

TEST_F(NameModelTest, CancelStopsBeforeTheNextPieceAndCleansUp) {
  // A cancel given while no download runs is forgotten by the next one.
  EXPECT_TRUE(cancel_name_model().is_null());
  events.hook = [](std::string_view name, const Json&) {
    // Cancelling from inside the first progress event fixes the moment: a second event would mean
    // that more data had been taken in after the request.
    if (name == kProgressEvent) cancel_name_model();
  };
  auto result = download_name_model(services());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Cancelled");
  EXPECT_EQ(events.progress().size(), 1u);
  EXPECT_EQ(events.changed(), 1);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(model_dir));

  // Without this the hook would cancel the second attempt as well; that it succeeds shows the
  // earlier request isn't remembered.
  events.hook = nullptr;
  auto again = download_name_model(services());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(read_file(model_dir / "model_int8.onnx"), model);
}

TEST_F(NameModelTest, ASecondDownloadIsTurnedAwayWhileTheFirstGoesOn) {
  // Two promises make the overlap certain without sleeping. The first download stops in its
  // progress hook after setting one and waits there until the other is set, which happens after
  // the second call has answered.
  std::promise<void> first_is_running, second_has_answered;
  auto answered = second_has_answered.get_future().share();
  bool signalled = false;
  events.hook = [&, answered](std::string_view name, const Json&) {
    // set_value throws if it is called twice, and progress comes many times, so the flag lets just
    // the first event through.
    if (name == kProgressEvent && !signalled) {
      signalled = true;
      first_is_running.set_value();
      answered.wait();
    }
  };
  auto first_services = services();
  auto first = std::async(std::launch::async, [&] { return download_name_model(first_services); });
  first_is_running.get_future().wait();

  EXPECT_TRUE(name_model_downloading());
  EXPECT_EQ(name_model_status(default_dir)["downloading"], true);
  auto second_services = services();
  // With no emitter here, the changed event counted at the end can come from the first download
  // alone.
  second_services.emit = nullptr;
  auto second = download_name_model(second_services);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Already downloading");
  // This must come before first.get(), as the first download is still waiting in its hook and the
  // test would hang.
  second_has_answered.set_value();

  auto result = first.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(events.changed(), 1);
}

TEST_F(NameModelTest, FilesOfTheRightSizesCountAsInstalledWithoutAnyCheck) {
  // The sizes are right but the content isn't. The download still succeeds, without asking for the
  // runtime or the server, even though the runtime given would fail.
  write_file(model_dir / "tokenizer.json", std::string(tokenizer.size(), 'a'));
  write_file(model_dir / "model_int8.onnx", std::string(model.size(), 'b'));
  auto result = download_name_model(services(broken_runtime));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(runtime_reads, 0);
  EXPECT_TRUE(events.seen.empty());
  EXPECT_EQ(server.requests("/hub/tokenizer.json"), 0);
}

TEST_F(NameModelTest, InstalledMeansBothFilesAtTheirExactSizes) {
  EXPECT_FALSE(name_model_installed(default_dir));
  // These are the sizes in the built-in table, not the fixture's small ones, since the status
  // functions take no table; 16,331,948 + 349,120,924 = 365,452,872.
  write_sparse(model_dir / "tokenizer.json", 16'331'948);
  write_sparse(model_dir / "model_int8.onnx", 349'120'924);
  write_file(model_dir / "extra.bin", "anything");
  EXPECT_TRUE(name_model_installed(default_dir));
  EXPECT_EQ(name_model_status(default_dir),
            (Json{{"downloading", false}, {"installed", true}, {"sizeBytes", 365'452'872}}));

  // One byte short is enough to count as not installed, while the extra file beside the model made
  // no difference.
  fs::resize_file(model_dir / "tokenizer.json", 16'331'947);
  EXPECT_FALSE(name_model_installed(default_dir));
  fs::resize_file(model_dir / "tokenizer.json", 16'331'948);
  fs::remove(model_dir / "model_int8.onnx");
  fs::create_directory(model_dir / "model_int8.onnx");
  EXPECT_FALSE(name_model_installed(default_dir));

  // Links are followed.
  const fs::path elsewhere = root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write_sparse(elsewhere / "model_int8.onnx", 349'120'924);
  fs::remove(model_dir / "model_int8.onnx");
  fs::create_symlink(elsewhere / "model_int8.onnx", model_dir / "model_int8.onnx");
  EXPECT_TRUE(name_model_installed(default_dir));

  // The built-in table adds up to the size the status reports.
  std::uint64_t sum = 0;
  for (const auto& f : name_model_files()) sum += f.size;
  EXPECT_EQ(sum, kNameModelTotalBytes);
  EXPECT_EQ(name_model_files().front().local_name, "tokenizer.json");
}

TEST_F(NameModelTest, TheRuntimeCheckDecidesWhetherNamesCanBeFound) {
  // The fake interpreter succeeds only when called with the right arguments and environment.
  ASSERT_TRUE(download_name_model(services(ok_runtime)).ok());
  // An installed model would end the next calls early, before the runtime is tried.
  fs::remove_all(model_dir);

  auto broken = download_name_model(services(broken_runtime));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Finding names doesn't work on this version of the system");
  auto missing = download_name_model(services(root.path() / "no-such-python"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Finding names doesn't work on this version of the system");
  // One event for the success and one for each of the two failures.
  EXPECT_EQ(events.changed(), 3);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(model_dir));
}

TEST_F(NameModelTest, DebiansRuntimeCannotFindNames) {
  const fs::path runtime_root = QLX_TEST_RUNTIME_DIR;
  const fs::path python = runtime_root / "python" / "bin" / "python3";
  if (!fs::exists(python)) GTEST_SKIP() << "no development runtime at " << runtime_root;
  auto s = services(python);
  // Replaces the reader from services(), whose environment suits the script; a real Python is told
  // where its library is through PYTHONHOME.
  s.read_runtime = [&]() -> Result<RuntimeInterpreter> {
    return RuntimeInterpreter{python, {{"PYTHONHOME", (runtime_root / "python").string()}}};
  };
  auto result = download_name_model(s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Finding names doesn't work on this version of the system");
}

TEST_F(NameModelTest, StartChecksAnswerWithoutSendingAnyEvent) {
  auto no_runtime = services();
  no_runtime.read_runtime = []() -> Result<RuntimeInterpreter> {
    return fail("The OCR engine is incomplete: /opt/runtime");
  };
  auto runtime_result = download_name_model(no_runtime);
  ASSERT_FALSE(runtime_result.ok());
  EXPECT_EQ(runtime_result.error(), "The OCR engine is incomplete: /opt/runtime");

  auto unchecked = services();
  // A single missing digest is enough to refuse, though the first file still has one.
  unchecked.source.files[1].sha256.clear();
  auto unchecked_result = download_name_model(unchecked);
  ASSERT_FALSE(unchecked_result.ok());
  EXPECT_NE(unchecked_result.error().find("built without the model's checksums"),
            std::string::npos);

  default_dir.reset();
  // Unset and empty mean the same: no folder. The null entry comes first because the variable is
  // unset at that point, and the cast gives both entries one type.
  for (const char* env : {static_cast<const char*>(nullptr), ""}) {
    if (env != nullptr) setenv("QLX_NAME_MODEL_DIR", env, 1);
    EXPECT_FALSE(name_model_dir(default_dir).has_value());
    EXPECT_FALSE(name_model_installed(default_dir));
    auto result = download_name_model(services());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "No place to save the download");
  }
  EXPECT_TRUE(events.seen.empty());
  EXPECT_EQ(server.requests("/hub/tokenizer.json"), 0);
}

TEST_F(NameModelTest, TheBuiltInTableIsRefusedWhenTheBuildHasNoDigests) {
  if (!name_model_files()[0].sha256.empty()) GTEST_SKIP() << "this build has the digests";
  auto s = services();
  s.source = built_in_model_source();
  auto result = download_name_model(s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "This copy of the app can't download the name finder: it was built without the "
            "model's checksums");
  // The missing digests are noticed before the runtime is read.
  EXPECT_EQ(runtime_reads, 0);
  EXPECT_TRUE(s.source.base_url.starts_with("https://"));
}

// .part takes the place of an extension, so /models/pii.v2 becomes pii.part. A name that starts
// with a dot and has no other dot has no extension under the filesystem library's rules, so
// .models becomes .models.part.
TEST(NameModelFolder, StagingFolderAndEnvironmentRules) {
  struct Case {
    const char* dir;
    const char* staging;
  } cases[] = {
      {"/data/name-model", "/data/name-model.part"},
      {"/models/pii", "/models/pii.part"},
      {"/models/pii.v2", "/models/pii.part"},
      {"/models/.models", "/models/.models.part"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_model_staging(c.dir), fs::path(c.staging)) << c.dir;

  const std::optional<fs::path> default_dir = fs::path("/data/name-model");
  auto folder = name_model_folder(default_dir);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->ours);
  setenv("QLX_NAME_MODEL_DIR", "/models/pii/", 1);
  folder = name_model_folder(default_dir);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->ours);
  EXPECT_EQ(folder->path, fs::path("/models/pii"));  // not /models/pii/.part for the staging
  setenv("QLX_NAME_MODEL_DIR", "/", 1);
  EXPECT_FALSE(name_model_folder(default_dir).has_value());
  // This test has no fixture to clear the variable for the ones after it.
  unsetenv("QLX_NAME_MODEL_DIR");
}

TEST(NameModelFolder, PreparingTheDefaultDeletesItsLeftoverStagingOnly) {
  testing::TempDir root;
  write_file(root.path() / "name-model.part" / "tokenizer.json", "partial");
  write_file(root.path() / "name-model" / "tokenizer.json", "installed");
  write_file(root.path() / "other" / "name-model.part" / "keep", "x");
  // Takes the data folder and returns the model folder in it. A .part folder deeper down isn't
  // touched, nor is an installed model.
  EXPECT_EQ(prepare_default_name_model_dir(root.path()), root.path() / "name-model");
  EXPECT_FALSE(fs::exists(root.path() / "name-model.part"));
  EXPECT_EQ(read_file(root.path() / "name-model" / "tokenizer.json"), "installed");
  EXPECT_TRUE(fs::exists(root.path() / "other" / "name-model.part" / "keep"));
}

TEST_F(NameModelTest, AFolderOfTheUsersGetsOnlyTheModelFilesTouched) {
  const fs::path mine = root.path() / "mine" / "pii";
  const fs::path my_staging = root.path() / "mine" / "pii.part";
  // A folder named by the variable isn't ours, so files with other names have to survive both
  // download and removal, where the default folder would be replaced or deleted whole.
  setenv("QLX_NAME_MODEL_DIR", mine.c_str(), 1);
  write_file(mine / "readme.txt", "mine");
  write_file(mine / "tokenizer.json", "old");
  write_file(root.path() / "mine" / "pii.part" / "stale", "x");  // our staging folder: deleted

  auto result = download_name_model(services());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(listing(mine),
            (std::set<std::string>{"readme.txt", "tokenizer.json", "model_int8.onnx"}));
  EXPECT_EQ(read_file(mine / "tokenizer.json"), tokenizer);
  EXPECT_FALSE(fs::exists(my_staging));

  // Removing leaves the user's own file and so the folder.
  ASSERT_TRUE(remove_name_model(default_dir, [] { return false; }).ok());
  EXPECT_EQ(listing(mine), (std::set<std::string>{"readme.txt"}));

  // A folder that held only the model is replaced whole, and removing deletes it.
  fs::remove(mine / "readme.txt");
  ASSERT_TRUE(download_name_model(services()).ok());
  EXPECT_EQ(listing(mine), (std::set<std::string>{"tokenizer.json", "model_int8.onnx"}));
  ASSERT_TRUE(remove_name_model(default_dir, [] { return false; }).ok());
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(root.path() / "mine"));
}

TEST_F(NameModelTest, RemovingTheDefaultFolderDeletesItWholeUnlessAnEngineIsBusy) {
  put_old_model();
  const fs::path outside = root.path() / "outside";
  write_file(outside / "keep", "x");
  fs::create_directory_symlink(outside, model_dir / "link");

  // The callback answers whether files are being processed; true refuses the removal before
  // anything is deleted.
  auto busy = remove_name_model(default_dir, [] { return true; });
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "Wait until no files are being processed");
  EXPECT_TRUE(fs::exists(model_dir / "notes.txt"));

  auto removed = remove_name_model(default_dir, [] { return false; });
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_TRUE(removed->is_null());
  EXPECT_FALSE(fs::exists(model_dir));
  EXPECT_TRUE(fs::exists(outside / "keep"));  // the link went, not what it points at

  // Removing a model that isn't there succeeds, so a repeated call is no error.
  auto nothing = remove_name_model(default_dir, [] { return false; });
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->is_null());
}

}  // namespace
}  // namespace qlx::name_model
