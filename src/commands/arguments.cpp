/*
 * Turns the members of a command's JSON arguments into typed values, or into an error sentence
 * that names the command and the argument. The getters here look their key up through one helper,
 * check the JSON type and then copy the value out, so a result doesn't point into the arguments.
 * Required getters tell an absent key from one of the wrong type, while the optional ones take
 * absent and null alike. The object keeps only a reference to the JSON, which must therefore
 * outlive it.
 */
#include "commands/arguments.h"

namespace qlx::commands {

// Arguments that are no JSON object, such as null or an array, behave as if the key were absent:
// required getters then report it missing, and optional ones give none or their default.
const Json* Arguments::member(std::string_view key) const {
  return args_.is_object() ? find_member(args_, key) : nullptr;
}

Error Arguments::missing(std::string_view key) const {
  return fail("Command " + command_ + " needs the argument \"" + std::string(key) + "\"");
}

Error Arguments::mistyped(std::string_view key, std::string_view expected) const {
  return fail("Command " + command_ + ": the argument \"" + std::string(key) + "\" must be " +
              std::string(expected));
}

Result<std::string> Arguments::text(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return missing(key);
  // An explicit null counts as present, so it gets past the check above and is refused here as the
  // wrong type.
  if (!v->is_string()) return mistyped(key, "a text");
  return v->get<std::string>();
}

Result<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
  const Json* v = member(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return mistyped(key, "a text or null");
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::filesystem::path> Arguments::path(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return missing(key);
  auto text = read_path(*v, key);
  // The reader's own error is dropped for the sentence that names the command as well as the key.
  if (!text) return mistyped(key, "a path");
  return std::filesystem::path(*text);
}

Result<std::optional<std::filesystem::path>> Arguments::optional_path(std::string_view key) const {
  const Json* v = member(key);
  if (!v || v->is_null()) return std::optional<std::filesystem::path>();
  auto text = read_path(*v, key);
  if (!text) return mistyped(key, "a path or null");
  return std::optional<std::filesystem::path>(*text);
}

Result<std::vector<std::filesystem::path>> Arguments::paths(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return missing(key);
  auto list = read_path_list(*v, key);
  if (!list) return mistyped(key, "a list of paths");
  return std::vector<std::filesystem::path>(list->begin(), list->end());
}

Result<std::uint64_t> Arguments::id(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return missing(key);
  auto n = read_u64(*v, key);
  if (!n) return mistyped(key, "a non-negative whole number");
  return *n;
}

Result<std::optional<std::uint64_t>> Arguments::optional_id(std::string_view key) const {
  const Json* v = member(key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>();
  auto n = read_u64(*v, key);
  if (!n) return mistyped(key, "a non-negative whole number or null");
  return std::optional<std::uint64_t>(*n);
}

Result<std::vector<std::uint64_t>> Arguments::ids(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return missing(key);
  if (!v->is_array()) return mistyped(key, "a list of job ids");
  std::vector<std::uint64_t> out;
  out.reserve(v->size());
  for (const Json& item : *v) {
    auto n = read_u64(item, key);
    // One bad item refuses the whole list: for [4, "x"] the 4 already read is thrown away. An
    // empty list is accepted and gives an empty vector.
    if (!n) return mistyped(key, "a list of job ids");
    out.push_back(*n);
  }
  return out;
}

Result<std::vector<JobStatus>> Arguments::statuses(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return missing(key);
  if (!v->is_array()) return mistyped(key, "a list of job statuses");
  std::vector<JobStatus> out;
  for (const Json& item : *v) {
    // Only a status name is accepted, not another form of the enum. Order and repeats are kept as
    // given.
    auto status = read_enum<JobStatus>(item, key, kJobStatusNames, EnumForm::names_only);
    if (!status) return mistyped(key, "a list of job statuses");
    out.push_back(*status);
  }
  return out;
}

Result<bool> Arguments::boolean(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return missing(key);
  if (!v->is_boolean()) return mistyped(key, "true or false");
  return v->get<bool>();
}

Result<bool> Arguments::optional_boolean(std::string_view key, bool otherwise) const {
  const Json* v = member(key);
  // Only absent or null falls back to the default; a 0 or the text "false" is an error.
  if (!v || v->is_null()) return otherwise;
  if (!v->is_boolean()) return mistyped(key, "true, false or null");
  return v->get<bool>();
}

Result<std::vector<std::string>> Arguments::path_texts(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return missing(key);
  auto list = read_path_list(*v, key);
  if (!list) return mistyped(key, "a list of paths");
  return *list;
}

Result<Json> Arguments::object(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return missing(key);
  if (!v->is_object()) return mistyped(key, "an object");
  return *v;
}

}  // namespace qlx::commands
