// JSON for every module. Two forms: the value form (`Json`, whose objects keep their keys sorted by
// their bytes; used for settings merging, snapshots, events and worker requests) and the streaming
// form (`JsonWriter`, which writes records field by field in their declared order; used for queue
// files). All JSON text from outside is read through `parse_json`, which is stricter than the
// library: it refuses a byte-order mark and a key given twice in one object.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace qlx {

using Json = nlohmann::json;

// Arrays and objects nested deeper than this are refused: nothing the system reads needs more.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Exactly one JSON value, with only space, tab, line feed and carriage return around it, nested at
// most `kMaxJsonDepth` levels.
Result<Json> parse_json(std::string_view text);

// Compact text of a value with its keys in byte order, or a failure when a string in it is not
// valid UTF-8.
Result<std::string> dump_json(const Json& value);

// Typed readers. `what` names the value in the error text ("parallelFiles", "jobs[3].id").
Result<std::uint64_t> read_u64(const Json& v, std::string_view what);
Result<std::uint32_t> read_u32(const Json& v, std::string_view what);
// A JSON integer within the signed 64-bit range.
Result<std::int64_t> read_i64(const Json& v, std::string_view what);
// Any JSON number, integers included.
Result<double> read_number(const Json& v, std::string_view what);
Result<bool> read_bool(const Json& v, std::string_view what);
Result<std::string> read_string(const Json& v, std::string_view what);
Result<std::vector<std::string>> read_string_list(const Json& v, std::string_view what);
// A string that names a file: a NUL byte cannot stand in a path (the system would read a shorter
// name and act on another file), so such a string is refused.
Result<std::string> read_path(const Json& v, std::string_view what);
Result<std::vector<std::string>> read_path_list(const Json& v, std::string_view what);
// A string that becomes part of a file name, refused with a NUL byte for the same reason.
Result<std::string> read_name(const Json& v, std::string_view what);

// Enumerations: the exact, case-sensitive name, and where `positions` is allowed also the
// value's position as a JSON integer (0 for the first name). Errors list the accepted names.
enum class EnumForm { names_only, names_or_positions };
Result<std::size_t> read_enum_index(const Json& v, std::string_view what,
                                    std::span<const std::string_view> names, EnumForm form);
Result<std::size_t> enum_index_from_str(std::string_view text, std::string_view what,
                                        std::span<const std::string_view> names);

template <class E>
Result<E> read_enum(const Json& v, std::string_view what, std::span<const std::string_view> names,
                    EnumForm form) {
  auto index = read_enum_index(v, what, names, form);
  if (!index) return index.take_error();
  return static_cast<E>(*index);
}

// The member `key` of an object, or nullptr when it is absent.
const Json* find_member(const Json& object, std::string_view key);
// The member `key` of an object when it is a whole number from 0 (written without a fraction or
// an exponent), else none.
std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key);

// Writes compact JSON text in the order it is given. A string that is not valid UTF-8 cannot be
// written: the writer then remembers the failure, and `ok()` answers false.
class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& u64(std::uint64_t n);
  JsonWriter& i64(std::int64_t n);
  // Non-finite numbers are written as null.
  JsonWriter& number(double n);
  JsonWriter& boolean(bool b);
  JsonWriter& null();
  JsonWriter& value(const Json& v);

  template <class T>
  JsonWriter& optional(const std::optional<T>& v, JsonWriter& (JsonWriter::*write)(T)) {
    return v ? (this->*write)(*v) : null();
  }
  JsonWriter& optional_string(const std::optional<std::string>& v) {
    return v ? string(*v) : null();
  }
  JsonWriter& string_list(const std::vector<std::string>& items);

  // Raw text that is already valid compact JSON.
  JsonWriter& raw(std::string_view json_text);

  // Room for `bytes` bytes of text in all, so that a large text is not copied as it grows.
  void reserve(std::size_t bytes);

  bool ok() const { return ok_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  std::vector<char> first_;  // per open container: nothing written in it yet (bytes: quicker)
  bool after_key_ = false;
  bool ok_ = true;
};

// Builds a JSON object value member by member, the value form of a record. Text that is not valid
// UTF-8 is still put in, but marks the whole build as failed.
class JsonObjectBuilder {
 public:
  explicit JsonObjectBuilder(Json& object) : object_(object) {}
  bool ok() const { return ok_; }

 protected:
  Json text(const std::string& s);
  void put(std::string_view key, Json v) { object_[std::string(key)] = std::move(v); }

 private:
  Json& object_;
  bool ok_ = true;
};

// Appends `text` as a JSON string literal; false (and nothing appended) when not valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

// The shortest text that reads back as the same double, with ".0" on whole numbers.
std::string format_json_number(double n);

}  // namespace qlx
