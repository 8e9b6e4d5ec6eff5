// A window shell for tests: no window, no page. It records what the application sends, runs posted
// tasks when asked, and answers dialogs with what the test set.
#pragma once

#include <deque>
#include <mutex>

#include "platform/window_shell.h"

namespace qlx::platform {

class FakeWindowShell final : public WindowShell {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  // Calls `setup`, then runs posted tasks until an exit request passes; then `exit`.
  int run(ShellHandlers handlers) override;

  void post(std::function<void()> task) override;
  void emit(std::string_view name, const Json& payload) override;
  void request_attention() override;
  void exit(int code) override;
  void restart() override;
  bool restart_requested() const override;

  void dialog_open(const OpenDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void dialog_save(const SaveDialogOptions& options,
                   std::function<void(std::optional<std::string>)> done) override;
  void dialog_confirm(const ConfirmDialogOptions& options, std::function<void(bool)> done) override;

  // Runs the tasks posted so far (and those they post); answers how many ran.
  int drain();
  std::vector<Event> events() const;
  std::vector<Event> take_events();
  int attention_requests() const;
  std::vector<int> exit_codes() const;

  // What the dialogs answer.
  std::optional<std::vector<std::string>> open_answer;
  std::optional<std::string> save_answer;
  bool confirm_answer = false;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::vector<Event> events_;
  int attention_ = 0;
  std::vector<int> exit_codes_;
  bool restart_ = false;
  ShellHandlers handlers_;
  bool running_ = false;
  std::optional<int> ending_code_;
};

}  // namespace qlx::platform
