/*
 * Turns dotted version text into a list of numbers and compares two such lists place by place, so
 * releases are ordered by numeric value and not as text.
 */
#include "updater/version.h"

#include <string>

namespace qlx::updater {

Result<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  const std::string shown(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  std::uint64_t current = 0;
  std::size_t digits = 0;
  auto bad = [&] { return fail("“" + shown + "” is not a version number"); };
  for (char c : text) {
    if (c == '.') {
      if (digits == 0) return bad();
      numbers.push_back(current);
      current = 0;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      // Eighteen digits per number, leading zeros included, keep the value below 10^18, so the
      // multiplication below cannot overflow 64 bits.
      if (++digits > 18) return bad();
      current = current * 10 + static_cast<std::uint64_t>(c - '0');
    } else {
      return bad();
    }
  }
  // Catches empty text, a lone "v" and a trailing dot: "1.2." has stored 1 and is refused at the
  // second dot's empty remainder.
  if (digits == 0) return bad();
  numbers.push_back(current);
  return numbers;
}

int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace qlx::updater
