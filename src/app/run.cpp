#include "app/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/app_config.h"
#include "app/embedded_assets.h"
#include "app/instance_lock.h"
#include "app/restart.h"
#include "platform/automation.h"
#include "platform/gtk_shell.h"
#include "platform/stdio_shell.h"

namespace qlx::app {
namespace {

// SIGTERM, SIGINT and SIGHUP end the program through the Exit handling, like an exit request
// with a code: the engines are shut down, so no worker is left writing and every queue is saved.
// A second signal, or one after the Exit handling, ends the process at once: by then the user has
// waited long enough, and every queue file is replaced whole, so none is left half written.
// The handler only writes the signal's number to a pipe; a thread turns it into the request.
int g_signal_pipe[2] = {-1, -1};
std::mutex g_signal_shell_mutex;
platform::WindowShell* g_signal_shell = nullptr;
bool g_exit_asked = false;  // a signal has already asked for the exit

void on_signal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  (void)!::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void exit_on_signals(platform::WindowShell& shell) {
  {
    std::lock_guard lock(g_signal_shell_mutex);
    g_signal_shell = &shell;
    g_exit_asked = false;
  }
  if (g_signal_pipe[0] >= 0) return;
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::lock_guard lock(g_signal_shell_mutex);
      // Not even the output is flushed: a reader that has stopped reading could block it.
      if (!g_signal_shell || std::exchange(g_exit_asked, true)) ::_exit(128 + byte);
      g_signal_shell->exit(128 + byte);
    }
  }).detach();
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}

void forget_shell() {
  std::lock_guard lock(g_signal_shell_mutex);
  g_signal_shell = nullptr;
}

// How long the tasks still running after the Exit handling (a download being cancelled, a write
// that blocks) get to end before the process ends without them.
constexpr auto kExitGrace = std::chrono::seconds(2);

// The data folder, made private, and this program's hold on it; none (after saying why on
// standard error) when the program must not go on.
std::optional<DataDirs> claim_data_dirs(std::optional<InstanceLock>& lock) {
  auto dirs = resolve_data_dirs(system_data_dir_inputs());
  if (!dirs) {
    std::fprintf(stderr, "%s\n", dirs.error().c_str());
    return std::nullopt;
  }
  lock = InstanceLock::acquire(dirs->data_dir);
  switch (lock->outcome()) {
    case InstanceLock::Outcome::acquired:
      break;
    case InstanceLock::Outcome::held_elsewhere:
      std::fprintf(stderr, "%s is already running with the data folder %s\n",
                   std::string(kProductName).c_str(), dirs->data_dir.c_str());
      return std::nullopt;
    case InstanceLock::Outcome::unavailable:
      // Without a lock file the program still works; it only cannot tell a second start.
      std::fprintf(stderr, "Could not take the data folder's lock: %s\n", lock->error().c_str());
      break;
  }
  return std::move(*dirs);
}

// Runs the shell's loop. When it returns, the Exit handling is done and nothing may keep the
// process any more: a task that has not ended within the grace time is left behind, and the
// process then ends (or restarts) at once, without waiting for it or tearing down what it uses.
int run_with_shell(platform::WindowShell& shell, DataDirs dirs, CommandHandler commands,
                   App** running = nullptr, char** restart_argv = nullptr) {
  exit_on_signals(shell);
  auto app = std::make_unique<App>(shell, std::move(dirs), built_in_services());
  if (running) *running = app.get();
  const int code = shell.run(app_shell_handlers(
      *app, [&app, commands](std::string name, Json args, platform::Responder responder) {
        commands(*app, std::move(name), std::move(args), std::move(responder));
      }));
  forget_shell();
  if (running) *running = nullptr;
  if (!app->runtime.stop_within(kExitGrace)) {
    // Its tasks still reach the App: it is never destroyed.
    (void)app.release();
    if (restart_argv && shell.restart_requested()) restart_program(restart_argv);
    std::fflush(nullptr);
    ::_exit(code);
  }
  return code;
}

}  // namespace

int run(int argc, char** argv, CommandHandler commands) {
  remember_program_path(argc > 0 ? argv[0] : nullptr);
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }
  std::optional<InstanceLock> lock;
  auto dirs = claim_data_dirs(lock);
  if (!dirs) return 1;

  platform::GtkShellConfig config;
  config.title = std::string(kProductName);
  config.width = kWindowWidth;
  config.height = kWindowHeight;
  config.min_width = kWindowMinWidth;
  config.min_height = kWindowMinHeight;
  config.start_page = std::string(kStartPage);
  config.content_security_policy = std::string(kContentSecurityPolicy);
  config.web_data_dir = dirs->data_dir / "webview";
  config.automation = automation;
  config.dialog_script =
      platform::dialog_script_path(automation, std::getenv(platform::kAutomationDialogsVariable));
  config.serve = [](std::string_view path) -> std::optional<platform::ServedFile> {
    const EmbeddedAsset* asset = find_asset(path == "/" || path.empty() ? "/index.html" : path);
    if (!asset) return std::nullopt;
    auto bytes = asset_content(*asset);
    if (!bytes) return std::nullopt;
    return platform::ServedFile{std::string(asset->content_type), std::move(*bytes)};
  };
  auto shell = platform::make_gtk_shell(std::move(config));
  const int code = run_with_shell(*shell, std::move(*dirs), commands, nullptr, argv);
  // The lock's descriptor closes on exec, so the new process takes the lock.
  if (shell->restart_requested()) restart_program(argv);
  return code;
}

int run_bridge(int, char**, CommandHandler commands) {
  std::optional<InstanceLock> lock;
  auto dirs = claim_data_dirs(lock);
  if (!dirs) return 1;
  App* running = nullptr;
  // At the end of the input the harness quits as `quit_app` does, whatever is busy.
  platform::StdioShell shell(STDIN_FILENO, stdout, [&running, commands] {
    if (running) commands(*running, "quit_app", Json::object(), platform::Responder());
  });
  return run_with_shell(shell, std::move(*dirs), commands, &running);
}

}  // namespace qlx::app
