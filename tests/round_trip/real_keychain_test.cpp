// The matter key against the desktop's real keychain: a throwaway gnome-keyring on a private
// session bus, with HOME and the XDG folders in a temporary folder, so the user's own keyring is
// never touched. The test re-executes this program inside that session.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain.h"
#include "round_trip/matter.h"
#include "round_trip/matter_key.h"
#include "round_trip/matters.h"

extern char** environ;

namespace qlx {
namespace {

constexpr const char* kChildVariable = "QLX_REAL_KEYCHAIN_CHILD";
constexpr const char* kTestName = "RealKeychain.KeyIsMadeOnceThenFoundInTheKeychain";
constexpr std::string_view kService = "com.Tallowmere.pdftools";

std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(begin, end - begin)) / name;
    if (end > begin && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return std::nullopt;
}

// The secret service answers on the bus a moment after the daemon has started; D-Bus activation
// covers the gap too, so this only avoids racing it.
void wait_for_secret_service() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    if (owned) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  g_object_unref(bus);
}

// Runs a command of the keychain's own tool; its exit status, and what it printed in `out`.
int run_secret_tool(const std::string& arguments, std::string* out = nullptr) {
  FILE* pipe = ::popen(("secret-tool " + arguments + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (out != nullptr) out->append(buffer, n);
  }
  return ::pclose(pipe);
}

// Inside the throwaway session.
void check_key_in_session(const std::filesystem::path& home) {
  wait_for_secret_service();
  const std::filesystem::path keys = home / "data" / "com.Tallowmere.pdftools" / "keys";
  auto keychain = platform::secret_service_keychain();
  auto store = std::make_unique<MatterStore>(keys, keychain, std::string(kService),
                                             platform::system_clock());
  auto before = keychain->read_secret(kService, kRoundTripKeyAccount);
  ASSERT_TRUE(before.ok()) << before.error();
  ASSERT_FALSE(before->has_value()) << "the throwaway keyring already holds a key";

  auto created = create_matter(*store, "Integration");
  ASSERT_TRUE(created.ok()) << created.error();
  auto stored = keychain->read_secret(kService, kRoundTripKeyAccount);
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->size(), 64u);
  EXPECT_EQ((*stored)->find_first_not_of("0123456789abcdef"), std::string::npos);

  // The desktop's own tool finds the same entry under the service and account names.
  const bool have_secret_tool = find_program("secret-tool").has_value();
  if (have_secret_tool) {
    std::string looked_up;
    EXPECT_EQ(run_secret_tool("lookup service com.Tallowmere.pdftools account round-trip-key",
                              &looked_up),
              0);
    EXPECT_TRUE(looked_up == **stored) << "secret-tool sees another secret";
  } else {
    std::printf(
        "secret-tool is not installed (package libsecret-tools): its checks are left out\n");
  }

  // A new process finds the key in the keychain instead of making another.
  store = std::make_unique<MatterStore>(keys, keychain, std::string(kService),
                                        platform::system_clock());
  auto loaded = load_matter(*store, created->id);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->name, "Integration");
  auto after = keychain->read_secret(kService, kRoundTripKeyAccount);
  ASSERT_TRUE(after.ok() && after->has_value());
  EXPECT_TRUE(**after == **stored) << "the key was replaced";

  // With the entry gone while the matter file stays, no new key is made.
  if (have_secret_tool) {
    EXPECT_EQ(run_secret_tool("clear service com.Tallowmere.pdftools account round-trip-key"), 0);
    store = std::make_unique<MatterStore>(keys, keychain, std::string(kService),
                                          platform::system_clock());
    EXPECT_EQ(load_matter(*store, created->id).error(), kMatterKeyMissing);
    auto gone = keychain->read_secret(kService, kRoundTripKeyAccount);
    ASSERT_TRUE(gone.ok()) << gone.error();
    EXPECT_FALSE(gone->has_value());
  }

  if (!::testing::Test::HasFailure()) std::ofstream(home / "passed") << "ok";
}

TEST(RealKeychain, KeyIsMadeOnceThenFoundInTheKeychain) {
  if (const char* child = std::getenv(kChildVariable)) {
    check_key_in_session(child);
    return;
  }
  for (const char* program : {"dbus-run-session", "gnome-keyring-daemon"}) {
    if (!find_program(program)) {
      GTEST_SKIP() << program << " is not installed (packages dbus, gnome-keyring)";
    }
  }

  std::string pattern = (std::filesystem::temp_directory_path() / "qlx-keyring-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path home = pattern;
  for (const char* dir : {"data", "config", "cache", "runtime"}) {
    std::filesystem::create_directories(home / dir);
  }
  ::chmod((home / "runtime").c_str(), 0700);

  // The desktop's variables of this session must not leak into the throwaway one.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view pair(*e);
    const std::string_view name = pair.substr(0, pair.find('='));
    if (name == "HOME" || name.starts_with("XDG_") || name.starts_with("DBUS_") ||
        name.starts_with("GNOME_KEYRING") || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
        name == kChildVariable) {
      continue;
    }
    env.emplace_back(pair);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
  env.push_back(std::string(kChildVariable) + "=" + home.string());

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // An empty password (the line end of echo) creates and unlocks the login keyring.
  std::vector<std::string> args = {
      "dbus-run-session",
      "--",
      "sh",
      "-c",
      "echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" \"$@\"",
      self,
      std::string("--gtest_filter=") + kTestName};

  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, "dbus-run-session", nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  ASSERT_EQ(spawned, 0) << std::strerror(spawned);

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the keyring session did not finish within 180 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(std::filesystem::exists(home / "passed"))
      << "the check inside the session did not pass";
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace qlx
