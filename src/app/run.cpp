#include "app/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "app/app_config.h"
#include "app/embedded_assets.h"
#include "app/instance_lock.h"
#include "platform/automation.h"
#include "platform/gtk_shell.h"
#include "platform/stdio_shell.h"

namespace qlx::app {
namespace {

// The services of the runtime installer, usage reporting and the updater, as this program has
// them.
// SIGTERM, SIGINT and SIGHUP end the program through the Exit handling, like an exit request
// with a code: the engines are shut down, so no worker is left writing and every queue is saved.
// The handler only writes the signal's number to a pipe; a thread turns it into the request.
int g_signal_pipe[2] = {-1, -1};
std::mutex g_signal_shell_mutex;
platform::WindowShell* g_signal_shell = nullptr;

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
      if (g_signal_shell) g_signal_shell->exit(128 + byte);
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

int run_with_shell(platform::WindowShell& shell, DataDirs dirs, CommandHandler commands,
                   App** running = nullptr) {
  exit_on_signals(shell);
  int code = 0;
  {
    App app(shell, std::move(dirs), built_in_services());
    if (running) *running = &app;
    code = shell.run(app_shell_handlers(
        app, [&app, commands](std::string name, Json args, platform::Responder responder) {
          commands(app, std::move(name), std::move(args), std::move(responder));
        }));
    forget_shell();
    if (running) *running = nullptr;
  }
  return code;
}

}  // namespace

int run(int argc, char** argv, CommandHandler commands) {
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
  const int code = run_with_shell(*shell, std::move(*dirs), commands);
  if (shell->restart_requested()) {
    // The lock's descriptor closes on exec, so the new process takes the lock.
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "Could not restart: %s\n", std::strerror(errno));
  }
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
