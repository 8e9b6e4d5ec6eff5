/*
 * Checks how the configuration for starting a worker is put together: the environment pairs, the
 * resolved root folder, and the search for the interpreter and the worker script. Tests within
 * this process change environment variables through a guard that puts them back. Where the result
 * depends on the program's own folder, a small helper program is copied into a temporary folder
 * and run there, and its printed lines are compared.
 */
#include "runtime/worker_config.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// Sets (or, with none, removes) an environment variable for the length of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change below, because the pointer getenv returns may not survive a later
    // setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Just the pointer is kept, so the name has to outlive this object; the string literals used
  // here do.
  const char* name_;
  // Empty when the variable was not set, which differs from being set to an empty text: the
  // destructor then removes the variable instead of setting it.
  std::optional<std::string> old_;
};

// A runtime folder with the interpreter where the configuration expects it.
fs::path make_runtime(const testing::TempDir& dir, const std::string& name = "runtime") {
  // The returned path is not resolved. Tests that compare it with a configuration pass it through
  // fs::canonical first, because the configuration stores the resolved form and the temporary
  // folder may lie behind a link.
  dir.write(name + "/python/bin/python3", "#!/bin/sh\n");
  return dir.path() / name;
}

TEST(WorkerConfig, EnvironmentIsTheEightPairsInOrder) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(make_runtime(dir));
  ScopedEnv path("PATH", "/usr/bin:/bin");
  // PATH is read while the configuration is built, so the guard has to be in place before this
  // call.
  const WorkerConfig config = build_worker_config(root, dir.path() / "worker");
  const std::string r = root.string();
  const std::vector<EnvPair> expected = {
      {"PATH", r + "/bin:" + r + "/python/bin:/usr/bin:/bin"},
      {"PYTHONHOME", r + "/python"},
      {"PYTHONNOUSERSITE", "1"},
      {"PYTHONDONTWRITEBYTECODE", "1"},
      {"PYTHONUTF8", "1"},
      {"PYTHONUNBUFFERED", "1"},
      {"TESSDATA_PREFIX", r + "/tessdata"},
      {"OMP_THREAD_LIMIT", "1"},
  };
  EXPECT_EQ(config.env, expected);
  EXPECT_EQ(config.root, root);
  EXPECT_EQ(config.python, root / "python/bin/python3");
  EXPECT_EQ(config.worker, dir.path() / "worker" / "qlx_worker.py");
  EXPECT_EQ(clone_worker_config(config), config);
}

TEST(WorkerConfig, WithoutAnInheritedPathThePathEndsWithThePythonFolder) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(make_runtime(dir));
  // No colon may follow the last folder: an empty element of PATH stands for the current folder,
  // from which programs would then be started. Unset, "", ":" and "::" hold no folder name and so
  // must give this same text.
  const std::string own = root.string() + "/bin:" + root.string() + "/python/bin";
  for (const std::optional<std::string>& inherited :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(":"), std::optional<std::string>("::")}) {
    ScopedEnv path("PATH", inherited);
    const WorkerConfig config = build_worker_config(root, dir.path());
    ASSERT_EQ(config.env.size(), 8u);
    EXPECT_EQ(config.env[0], EnvPair("PATH", own))
        << (inherited ? "'" + *inherited + "'" : "unset");
  }
}

TEST(WorkerConfig, EmptyElementsOfTheInheritedPathAreDropped) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(make_runtime(dir));
  // The inherited folders keep their order and just the gaps go: "/usr/bin::/bin" is appended as
  // ":/usr/bin:/bin".
  const std::string own = root.string() + "/bin:" + root.string() + "/python/bin";
  for (const char* inherited :
       {"/usr/bin::/bin", ":/usr/bin:/bin", "/usr/bin:/bin:", "/usr/bin:/bin"}) {
    ScopedEnv path("PATH", inherited);
    EXPECT_EQ(build_worker_config(root, dir.path()).env[0], EnvPair("PATH", own + ":/usr/bin:/bin"))
        << inherited;
  }
}

TEST(WorkerConfig, TheRootIsStoredInCanonicalFormWhenThereIsOne) {
  testing::TempDir dir;
  const fs::path real = fs::canonical(make_runtime(dir));
  fs::create_directory_symlink(real, dir.path() / "link");
  EXPECT_EQ(build_worker_config(dir.path() / "link", dir.path()).root, real);
  // fs::relative gives a path that holds just for the current folder. The stored root must be
  // absolute, or a worker started in another folder would not find it; the interpreter's path
  // below is built from that resolved root.
  EXPECT_EQ(build_worker_config(fs::relative(dir.path() / "runtime/../runtime"), dir.path()).root,
            real);
  EXPECT_EQ(build_worker_config(fs::relative(real / "python/../python/.."), dir.path()).python,
            real / "python/bin/python3");
  // A folder that cannot be resolved is used exactly as given.
  const fs::path missing = "not/there/..";
  EXPECT_EQ(build_worker_config(missing, dir.path()).root, missing);
}

TEST(WorkerConfig, ARuntimeWithoutItsInterpreterIsIncomplete) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "folder/python/bin/python3");  // a folder, not a file
  fs::create_directories(dir.path() / "empty");
  const std::string dangling = dir.str("dangling");
  fs::create_directories(dangling + "/python/bin");
  // The link exists but its target does not, so a check that does not follow links would take this
  // runtime for complete.
  fs::create_symlink(dir.path() / "nowhere", dangling + "/python/bin/python3");
  for (const std::string& root :
       {dir.str("folder"), dir.str("empty"), dangling, dir.str("empty") + "/"}) {
    const auto config = worker_config_for_root(root);
    ASSERT_FALSE(config.ok()) << root;
    // The message repeats the folder as it was given, down to the trailing slash of the last case.
    EXPECT_EQ(config.error(), "The OCR engine is incomplete: " + root);
  }
}

TEST(WorkerConfig, FindWorkerDirTriesTheCandidatesInOrderFirst) {
  testing::TempDir dir;
  dir.write("b/qlx_worker.py");
  dir.write("c/qlx_worker.py");
  fs::create_directories(dir.path() / "a/qlx_worker.py");  // a folder does not count
  // Folder "a" is passed over because its qlx_worker.py is not a file, and "b" wins over "c" by
  // position alone.
  const auto found = find_worker_dir({dir.path() / "a", dir.path() / "b", dir.path() / "c"});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir.path() / "b");
}

TEST(WorkerConfig, QlxRuntimeDirComesFirstAmongTheSearchBases) {
  testing::TempDir dir;
  dir.write("bundle/worker/qlx_worker.py");
  ScopedEnv runtime_dir("QLX_RUNTIME_DIR", dir.str("bundle"));
  const auto bases = runtime_search_bases();
  // The size is asserted before the elements are read. Exactly two bases are expected: the folder
  // from the variable, then the one holding the running test program, which Linux names through
  // /proc/self/exe.
  ASSERT_EQ(bases.size(), 2u);
  EXPECT_EQ(bases[0], dir.path() / "bundle");
  EXPECT_EQ(bases[1], fs::read_symlink("/proc/self/exe").parent_path());
  // With no candidates given, the search goes on to the bases and looks in the "worker" folder
  // below them.
  EXPECT_EQ(find_worker_dir({}), dir.path() / "bundle" / "worker");
}

// The discovery program copied into a folder of its own, run with a chosen environment.
class RuntimeDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_dir());
    // A copy and not a link, so that the program's real folder is this one and not the build
    // folder.
    fs::copy_file(QLX_BINARY_DIR "/runtime_discovery_tool", app_dir() / "discover");
  }
  fs::path app_dir() const { return dir_.path() / "app"; }

  // No runtime_dir removes the variable, so a value set in the shell that runs the tests cannot
  // leak in; an empty text is passed on as a set but empty variable. With an empty root the
  // program gets no argument and prints just its bases.
  std::string discover(std::optional<std::string> runtime_dir, const std::string& root = "") {
    platform::SpawnRequest request;
    request.program = app_dir() / "discover";
    if (!root.empty()) request.args = {root};
    if (runtime_dir) {
      request.env_set = {{"QLX_RUNTIME_DIR", *runtime_dir}};
    } else {
      request.env_removed = {"QLX_RUNTIME_DIR"};
    }
    auto child = platform::Child::spawn(request);
    EXPECT_TRUE(child.ok());
    auto run = child->communicate({});
    EXPECT_TRUE(run.ok());
    return run->out;
  }

  testing::TempDir dir_;
};

TEST_F(RuntimeDiscovery, TheProgramsOwnFolderIsTheLastBase) {
  const std::string app = "base " + fs::canonical(app_dir()).string() + "\n";
  EXPECT_EQ(discover(std::nullopt), app);
  EXPECT_EQ(discover(dir_.str("bundle")), "base " + dir_.str("bundle") + "\n" + app);
  // An empty value names no folder: the current one is never searched.
  EXPECT_EQ(discover(""), app);
}

TEST_F(RuntimeDiscovery, WorkerScriptsAreLookedForBelowEachBase) {
  const fs::path root = make_runtime(dir_);
  EXPECT_EQ(discover(std::nullopt, root.string()),
            "base " + fs::canonical(app_dir()).string() +
                "\nmessage The app's worker scripts are missing. Reinstall the app.\n");

  dir_.write("app/worker/qlx_worker.py");
  const std::string beside_program =
      "worker " + (fs::canonical(app_dir()) / "worker/qlx_worker.py").string() + "\n";
  // The lines for the bases come first, so just the end is compared. The second call names a
  // bundle that has no script yet, and the search goes on to the program's folder.
  EXPECT_TRUE(discover(std::nullopt, root.string()).ends_with(beside_program));
  EXPECT_TRUE(discover(dir_.str("bundle"), root.string()).ends_with(beside_program));

  // Now both bases have a script, and the bundle's is used because its base comes first.
  dir_.write("bundle/worker/qlx_worker.py");
  EXPECT_TRUE(discover(dir_.str("bundle"), root.string())
                  .ends_with("worker " + dir_.str("bundle/worker/qlx_worker.py") + "\n"));
}

TEST(AppRuntime, HoldsAConfigurationOrTheMessageUntilReplaced) {
  AppRuntime runtime(fail("The OCR engine is downloading."));
  ASSERT_FALSE(runtime.get().ok());
  EXPECT_EQ(runtime.get().error(), "The OCR engine is downloading.");
  // Neither folder exists: build_worker_config fills in a configuration without checking for the
  // interpreter, unlike worker_config_for_root, which returns an error.
  WorkerConfig config = build_worker_config("/nowhere", "/nowhere/worker");
  runtime.set(config);
  ASSERT_TRUE(runtime.get().ok());
  EXPECT_EQ(*runtime.get(), config);
}

}  // namespace
}  // namespace qlx
