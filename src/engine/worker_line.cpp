/*
 * Turns one line of worker output into a typed message. The caller passes the line through
 * trim_end and then to parse, which picks the message by "t". The member readers answer with
 * nothing for a missing or mistyped member, and parse chooses the default.
 */
#include "engine/worker_line.h"

#include <limits>

#include "base/unicode.h"

namespace qlx::worker_line {
namespace {

std::optional<std::string> string_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> number_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The type is not looked at, so a JSON null comes back as a present value.
std::optional<Json> any_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  return *it;
}

std::int32_t done_code(const Json& o) {
  auto it = o.find("code");
  if (it == o.end()) return 15;
  // Unsigned values are tested first because is_number_integer is true for them too: read as
  // signed, 18446744073709551615 would become -1 and pass the range check.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? static_cast<std::int32_t>(v)
               : 15;
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v >= std::numeric_limits<std::int32_t>::min() &&
                   v <= std::numeric_limits<std::int32_t>::max()
               ? static_cast<std::int32_t>(v)
               : 15;
  }
  return 15;
}

}  // namespace

std::string_view trim_end(std::string_view line) {
  // UTF-8 is decoded forwards, so the whole line is walked and end marks the place after the last
  // character that is not white space: "ab \r" gives 2.
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const char32_t c = decode_utf8(line, pos);
    if (!is_unicode_white_space(c)) end = pos;
  }
  return line.substr(0, end);
}

Message parse(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed) return NotJson{};
  const Json& o = *parsed;
  if (!o.is_object()) return Unknown{};
  const auto t = string_member(o, "t");
  if (!t) return Unknown{};
  if (*t == "log") {
    return Log{string_member(o, "level").value_or("INFO"), string_member(o, "msg").value_or("")};
  }
  // A bad member does not spoil the message: {"t":"stage","total":"5"} gives "Working" with no
  // total and no unit.
  if (*t == "stage") {
    return Stage{string_member(o, "desc").value_or("Working"), number_member(o, "total"),
                 string_member(o, "unit")};
  }
  if (*t == "progress") {
    return Progress{number_member(o, "current").value_or(0), number_member(o, "total")};
  }
  if (*t == "mapping") return Mapping{any_member(o, "mapping")};
  if (*t == "artifact") return Artifact{string_member(o, "path")};
  if (*t == "done") {
    return Done{done_code(o), string_member(o, "msg").value_or(""), any_member(o, "extra")};
  }
  return Unknown{};
}

}  // namespace qlx::worker_line
