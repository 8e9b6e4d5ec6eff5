// System information the settings and the worker budget depend on.
#pragma once

#include <filesystem>
#include <string>

namespace qlx::platform {

// The number of logical processors online; 0 when the system cannot tell.
unsigned logical_processor_count();

// The system's text for an error number ("No such file or directory").
std::string system_error_text(int error_number);

// The temporary folder, read without throwing: `TMPDIR` when it is an absolute path naming a
// folder, else /tmp, as other programs do.
std::filesystem::path temp_folder();

}  // namespace qlx::platform
