// A window shell without a window, for driving the back end from another program: commands come in
// on standard input, one JSON object per line, {"id":1,"cmd":"add_paths","args":{...}}; each answer
// goes out as {"id":1,"ok":<result>} or {"id":1,"error":"<text>"} and each event as
// {"event":"engine://compress/jobs","payload":<payload>}, one JSON object per line, in the order
// they happen. A line that is not such an object is answered with an error with id null. Dialogs
// answer as cancelled.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/window_shell.h"

namespace qlx::platform {

class StdioShell final : public WindowShell {
 public:
  // `end_of_input` runs on the main thread once the input has ended.
  StdioShell(int input_fd, std::FILE* output, std::function<void()> end_of_input);

  int run(ShellHandlers handlers) override;
  void post(std::function<void()> task) override;
  void emit(std::string_view name, const Json& payload) override;
  void request_attention() override {}
  void exit(int code) override;
  void restart() override { exit(0); }
  bool restart_requested() const override { return false; }
  bool can_restart() const override { return false; }

  void dialog_open(const OpenDialogOptions&,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    done(std::nullopt);
  }
  void dialog_save(const SaveDialogOptions&,
                   std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void dialog_confirm(const ConfirmDialogOptions&, std::function<void(bool)> done) override {
    done(false);
  }

  // One input line, as the main thread handles it (exposed for tests).
  void handle_line(const std::string& line);

 private:
  void write_line(const std::string& text);
  void read_input();

  const int input_fd_;
  std::FILE* const output_;
  std::function<void()> end_of_input_;
  ShellHandlers handlers_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
};

}  // namespace qlx::platform
