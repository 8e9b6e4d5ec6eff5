// System information the settings and the worker budget depend on.
#pragma once

#include <string>

namespace qlx::platform {

// The number of logical processors online; 0 when the system cannot tell.
unsigned logical_processor_count();

// The system's text for an error number ("No such file or directory").
std::string system_error_text(int error_number);

}  // namespace qlx::platform
