// How the engines' events reach the page: through the window shell, from any thread.
#pragma once

#include "engine/event_sink.h"
#include "platform/window_shell.h"

namespace qlx::app {

class AppEventSink final : public EventSink {
 public:
  explicit AppEventSink(platform::WindowShell& shell) : shell_(shell) {}
  void emit(std::string_view name, const Json& payload) override { shell_.emit(name, payload); }
  void request_attention() override { shell_.request_attention(); }

 private:
  platform::WindowShell& shell_;
};

}  // namespace qlx::app
