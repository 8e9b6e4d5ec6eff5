/*
 * Answers each command through a stored callback that is emptied before it is called, which makes
 * any later answer do nothing.
 */
#include "platform/window_shell.h"

namespace qlx::platform {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The command held until now gets its error before its callback is overwritten;
    // self-assignment leaves it pending.
    if (deliver_) deliver(fail("The command was not answered"));
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (deliver_) deliver(fail("The command was not answered"));
}

void Responder::answer_json(std::string json_text) {
  deliver(std::move(json_text));
}

void Responder::answer_error(std::string message) {
  deliver(fail(std::move(message)));
}

void Responder::deliver(Result<std::string> answer) {
  if (!deliver_) return;
  auto deliver = std::exchange(deliver_, nullptr);
  deliver(std::move(answer));
}

}  // namespace qlx::platform
