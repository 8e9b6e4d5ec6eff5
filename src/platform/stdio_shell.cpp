/*
 * Serves the line protocol with two threads and one queue. A detached reader splits the input into
 * lines and posts each one, and the thread inside run takes tasks off the queue and runs them one
 * at a time. Handlers are called and output is written from those tasks, which keeps lines whole
 * and in queue order. The mutex guards the queue and the exit code.
 */
#include "platform/stdio_shell.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

namespace qlx::platform {

StdioShell::StdioShell(int input_fd, std::FILE* output, std::function<void()> end_of_input)
    : input_fd_(input_fd), output_(output), end_of_input_(std::move(end_of_input)) {}

int StdioShell::run(ShellHandlers handlers) {
  handlers_ = std::move(handlers);
  if (handlers_.setup) handlers_.setup();
  // The reader blocks in read(); it is left behind when the program ends.
  std::thread([this] { read_input(); }).detach();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || exit_code_; });
      // After the wait, an empty queue means the exit code is set. Tasks still queued behind an
      // exit request therefore run before the exit handler does.
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the lock released, since a task may call post, which takes the same non-recursive
    // mutex.
    task();
  }
  if (handlers_.exit) handlers_.exit();
  // What was answered or emitted during the Exit handling still goes out.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  std::fflush(output_);
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

void StdioShell::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  changed_.notify_one();
}

void StdioShell::emit(std::string_view name, const Json& payload) {
  auto text = dump_json(payload);
  auto event = dump_json(Json(std::string(name)));
  if (!text || !event) return;
  std::string line = "{\"event\":" + *event + ",\"payload\":" + *text + "}";
  post([this, line = std::move(line)] { write_line(line); });
}

void StdioShell::exit(int code) {
  post([this, code] {
    // Asked before locking, so the handler is free to post. The first accepted code stays: exit(3)
    // followed by exit(0) ends with 3.
    if (handlers_.exit_requested && handlers_.exit_requested(code)) return;
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
  });
}

void StdioShell::write_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), output_);
  std::fputc('\n', output_);
  std::fflush(output_);
}

void StdioShell::handle_line(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto call = parse_json(line);
  const Json* id = call && call->is_object() ? find_member(*call, "id") : nullptr;
  const Json* cmd = id ? find_member(*call, "cmd") : nullptr;
  if (!cmd || !cmd->is_string()) {
    post([this] {
      write_line(
          R"({"id":null,"error":"Each line must be a JSON object with \"id\" and \"cmd\""})");
    });
    return;
  }
  // The id is echoed as JSON text, so 7 returns as 7 and "a" keeps its quotes.
  const std::string id_text = dump_json(*id).ok() ? *dump_json(*id) : "null";
  Responder responder([this, id_text](Result<std::string> answer) {
    std::string out = "{\"id\":" + id_text;
    if (answer) {
      out += ",\"ok\":" + *answer + "}";
    } else {
      auto message = dump_json(Json(answer.error()));
      out += ",\"error\":" + (message ? *message : std::string("\"\"")) + "}";
    }
    // Posted rather than written here, so a handler may answer from another thread without
    // touching the output stream.
    post([this, out = std::move(out)] { write_line(out); });
  });
  Json args = Json::object();
  if (const Json* given = find_member(*call, "args"); given && !given->is_null()) {
    if (!given->is_object()) {
      responder.answer_error("The arguments of " + cmd->get<std::string>() + " must be an object");
      return;
    }
    args = *given;
  }
  // With no invoke handler set, the responder is destroyed unanswered and its destructor sends an
  // error for this id.
  if (handlers_.invoke)
    handlers_.invoke(cmd->get<std::string>(), std::move(args), std::move(responder));
}

void StdioShell::read_input() {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(input_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // One read can hold several lines or part of one: "ab\ncd" posts "ab" and keeps "cd" until
    // more input arrives.
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      post([this, line = std::move(line)] { handle_line(line); });
    }
  }
  // A last line without a newline is still handled, ahead of the end-of-input callback posted
  // next.
  if (!buffer.empty()) post([this, line = std::move(buffer)] { handle_line(line); });
  post([this] {
    if (end_of_input_) end_of_input_();
  });
}

}  // namespace qlx::platform
