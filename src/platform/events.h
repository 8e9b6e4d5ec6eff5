// Events for the front end: a name ("app://name-model-progress") and a JSON payload. The window
// shell delivers them to the page; until then whoever builds a service passes in how to send.
#pragma once

#include <functional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace qlx::platform {

// A failure means the event did not reach the page; senders of progress ignore it.
using EventEmitter = std::function<Status(std::string_view name, const Json& payload)>;

}  // namespace qlx::platform
