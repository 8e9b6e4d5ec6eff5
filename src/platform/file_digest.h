// Digests of whole files, read in large blocks so that a file of hundreds of megabytes is never
// held in memory.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace qlx::platform {

// The SHA-256 of the file's bytes as 64 lowercase hexadecimal digits. Opening or reading the file
// fails with the system's error text alone.
Result<std::string> file_sha256_hex(const std::filesystem::path& file);

}  // namespace qlx::platform
