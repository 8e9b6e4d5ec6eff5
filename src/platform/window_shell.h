// The desktop window that shows the front end: one main window with a web view, the page's
// commands coming in and events going out, dialogs, the attention request, and the end of the
// program. The application gives the shell its handlers and reaches the shell only through this
// interface, so start-up, closing and exiting are tested without a display. The GTK and WebKitGTK
// implementation is gtk_shell.h; a shell without a window (stdio_shell.h) serves the command
// harness; tests use FakeWindowShell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qlx::platform {

// The answer channel of one command from the page. It answers exactly once: later answers are
// ignored, and a responder let go unanswered answers with an error, so the page's call never
// hangs.
class Responder {
 public:
  // Receives the answer: compact JSON text, or the error text that rejects the page's call.
  using Deliver = std::function<void(Result<std::string>)>;

  Responder() = default;
  explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
  Responder(Responder&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void answer_json(std::string json_text);
  void answer_error(std::string message);
  bool answered() const { return !deliver_; }
  // Lets go without answering: only for a command whose program is replaced before it could
  // answer (a restart).
  void abandon() { deliver_ = nullptr; }

 private:
  void deliver(Result<std::string> answer);
  Deliver deliver_;
};

// What the application gives the shell before it runs. All are called on the main thread.
struct ShellHandlers {
  // Once, after the window exists and before the page loads or any command is delivered.
  std::function<void()> setup;
  // The user asks to close the main window; true keeps it open.
  std::function<bool()> close_requested;
  // A request to end the program: no code when the window went away by itself, a code when the
  // application (or a signal) asked. True cancels it.
  std::function<bool(std::optional<int> code)> exit_requested;
  // The program is ending: the last thing that runs before `run` returns.
  std::function<void()> exit;
  // One command of the page. `args` is the call's argument object.
  std::function<void(std::string name, Json args, Responder responder)> invoke;
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "pdf"
};

struct OpenDialogOptions {
  std::vector<DialogFilter> filters;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
};

struct SaveDialogOptions {
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

struct ConfirmDialogOptions {
  std::string title;
  std::string message;
  std::string kind;  // "info", "warning" or "error"
  std::string ok_label;
  std::string cancel_label;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Shows the window, calls `setup`, and serves the page until the program ends. Answers the exit
  // code. Called once, on the thread that becomes the main thread.
  virtual int run(ShellHandlers handlers) = 0;

  // --- Callable from any thread ---
  // Runs `task` on the main thread. Tasks, answers and events share one queue, in order.
  virtual void post(std::function<void()> task) = 0;
  // Delivers an event to the page; dropped when no page listens.
  virtual void emit(std::string_view name, const Json& payload) = 0;
  // Asks for the user's attention on the main window, unless it is the active window.
  virtual void request_attention() = 0;
  // An exit request that carries `code`: never refused for work in progress.
  virtual void exit(int code) = 0;
  // Ends the program like `exit(0)` and then starts it again as a new process.
  virtual void restart() = 0;
  virtual bool restart_requested() const = 0;
  // False for a shell that cannot start the program again; a restart is then an exit.
  virtual bool can_restart() const { return true; }

  // --- Main thread; `done` is called once, on the main thread ---
  // The chosen paths, or none when cancelled.
  virtual void dialog_open(const OpenDialogOptions& options,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void dialog_save(const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) = 0;
  // True for the OK button.
  virtual void dialog_confirm(const ConfirmDialogOptions& options,
                              std::function<void(bool)> done) = 0;
};

}  // namespace qlx::platform
