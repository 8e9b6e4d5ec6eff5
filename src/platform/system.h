// System information the settings and the worker budget depend on.
#pragma once

#include <string>

namespace qlx::platform {

// The number of logical processors online; 0 when the system cannot tell. Tests may replace the
// answer with `set_processor_count_for_testing`.
unsigned logical_processor_count();

// Makes `logical_processor_count` answer `count` until it is called again with a negative value.
void set_processor_count_for_testing(int count);

// The system's text for an error number ("No such file or directory").
std::string system_error_text(int error_number);

}  // namespace qlx::platform
