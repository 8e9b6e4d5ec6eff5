// Modification times of files, in the unit the merge tool's ordering works in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qlx::platform {

// 100-nanosecond ticks since 1601-01-01 UTC.
using FileTime = std::int64_t;

// The file time of 1970-01-01 00:00 UTC.
inline constexpr FileTime kUnixEpochFileTime = 116444736000000000;

// The modification time of `path` (links followed), or nothing when its metadata cannot be read.
std::optional<FileTime> modified_file_time(const std::filesystem::path& path);

}  // namespace qlx::platform
