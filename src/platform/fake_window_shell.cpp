/*
 * Plays the application's life on the thread that calls run, with a task queue in place of a
 * window's event loop. post, emit and exit record under the mutex, and drain runs the queued tasks
 * in order. An exit travels through that queue too, so tasks posted before it run first, and
 * exit_requested may refuse it before ending_code_ stops run.
 */
#include "platform/fake_window_shell.h"

namespace qlx::platform {

int FakeWindowShell::run(ShellHandlers handlers) {
  handlers_ = std::move(handlers);
  running_ = true;
  if (handlers_.setup) handlers_.setup();
  while (!ending_code_) {
    // An idle queue ends the run with code 0 instead of waiting for a task.
    if (drain() == 0 && !ending_code_) break;  // nothing left to do and nobody asked to end
  }
  if (handlers_.exit) handlers_.exit();
  running_ = false;
  return ending_code_.value_or(0);
}

void FakeWindowShell::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

void FakeWindowShell::emit(std::string_view name, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), payload});
}

void FakeWindowShell::request_attention() {
  std::lock_guard lock(mutex_);
  ++attention_;
}

void FakeWindowShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
  }
  // Posted after the block above releases the mutex, since post locks it again and it is not
  // recursive.
  post([this, code] {
    // A true answer cancels the exit: ending_code_ stays empty, though the code remains in
    // exit_codes_.
    if (handlers_.exit_requested && handlers_.exit_requested(code)) return;
    ending_code_ = code;
  });
}

void FakeWindowShell::restart() {
  {
    std::lock_guard lock(mutex_);
    restart_ = true;
  }
  exit(0);
}

bool FakeWindowShell::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

void FakeWindowShell::dialog_open(
    const OpenDialogOptions&, std::function<void(std::optional<std::vector<std::string>>)> done) {
  // Answered before dialog_open returns, so the callback runs inside the caller's own call.
  done(open_answer);
}

void FakeWindowShell::dialog_save(const SaveDialogOptions&,
                                  std::function<void(std::optional<std::string>)> done) {
  done(save_answer);
}

void FakeWindowShell::dialog_confirm(const ConfirmDialogOptions&, std::function<void(bool)> done) {
  done(confirm_answer);
}

int FakeWindowShell::drain() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with the mutex released, so that a task may post or emit without deadlock.
    task();
    ++ran;
  }
}

std::vector<FakeWindowShell::Event> FakeWindowShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<FakeWindowShell::Event> FakeWindowShell::take_events() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

int FakeWindowShell::attention_requests() const {
  std::lock_guard lock(mutex_);
  return attention_;
}

std::vector<int> FakeWindowShell::exit_codes() const {
  std::lock_guard lock(mutex_);
  return exit_codes_;
}

}  // namespace qlx::platform
