// Decoding a command's arguments by name and type. A missing argument or one of the wrong JSON
// type is answered with a text naming the argument and the command, before the command acts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "model/job.h"

namespace qlx::commands {

class Arguments {
 public:
  Arguments(std::string_view command, const Json& args) : command_(command), args_(args) {}

  std::string_view command() const { return command_; }

  Result<std::string> text(std::string_view key) const;
  // Null and absent are both none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A text that names a file (no NUL byte).
  Result<std::filesystem::path> path(std::string_view key) const;
  Result<std::optional<std::filesystem::path>> optional_path(std::string_view key) const;
  Result<std::vector<std::filesystem::path>> paths(std::string_view key) const;
  Result<std::uint64_t> id(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_id(std::string_view key) const;
  Result<std::vector<std::uint64_t>> ids(std::string_view key) const;
  Result<std::vector<JobStatus>> statuses(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // Absent or null: `otherwise`.
  Result<bool> optional_boolean(std::string_view key, bool otherwise) const;
  // A text list of paths, for the runtime probes.
  Result<std::vector<std::string>> path_texts(std::string_view key) const;
  // Absent or null: none; else any JSON value.
  const Json* optional_value(std::string_view key) const { return member(key); }
  // Any JSON object.
  Result<Json> object(std::string_view key) const;

 private:
  const Json* member(std::string_view key) const;
  Error missing(std::string_view key) const;
  Error mistyped(std::string_view key, std::string_view expected) const;

  std::string command_;
  const Json& args_;
};

}  // namespace qlx::commands
