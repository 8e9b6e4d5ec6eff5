// How an engine's events reach the front end. The engine declares it; the application shell
// implements it over the window. Callable from any thread.
#pragma once

#include <string_view>

#include "base/json.h"

namespace qlx {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers the event to the page; a failure is the sink's own business.
  virtual void emit(std::string_view name, const Json& payload) = 0;
  // Asks for the user's attention on the main window; called right after each finished event.
  virtual void request_attention() = 0;
};

}  // namespace qlx
