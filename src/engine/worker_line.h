// One line of a worker's standard output, read as the worker's line protocol: a JSON object whose
// "t" names its kind. Members that are missing or of the wrong type take their defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"

namespace qlx::worker_line {

struct NotJson {};  // logged as it is
struct Unknown {};  // JSON, but not a message: neither logged nor an error
struct Log {
  std::string level;  // "INFO" when missing
  std::string msg;
};
struct Stage {
  std::string desc;  // "Working" when missing
  std::optional<double> total;
  std::optional<std::string> unit;
};
struct Progress {
  double current = 0;
  std::optional<double> total;
};
struct Mapping {
  std::optional<Json> mapping;  // a JSON null counts as present
};
struct Artifact {
  std::optional<std::string> path;
};
struct Done {
  std::int32_t code = 15;  // a missing, fractional, non-integer or out-of-range code counts as 15
  std::string msg;
  std::optional<Json> extra;
};

using Message = std::variant<NotJson, Unknown, Log, Stage, Progress, Mapping, Artifact, Done>;

// `line` has its trailing white space removed already.
Message parse(std::string_view line);

// The line without trailing Unicode white space ("\r" included).
std::string_view trim_end(std::string_view line);

}  // namespace qlx::worker_line
