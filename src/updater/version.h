// Release versions compared by their numbers: "0.10.0" is newer than "0.9.3", "1.2" equals
// "1.2.0".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qlx::updater {

// The numbers of "1.2.3" (a leading "v" allowed); anything but digits and single dots fails.
Result<std::vector<std::uint64_t>> parse_version(std::string_view text);

// Negative, zero or positive as `a` is older than, the same as or newer than `b`; missing
// trailing numbers count as 0.
int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

}  // namespace qlx::updater
