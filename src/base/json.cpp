/*
 * Checks and parses JSON text, turns the parsed values into typed C++ ones, and writes JSON back
 * out. Incoming text passes several scans of its raw bytes before the library parses it, and a
 * callback watches for repeated keys during the parse. The typed readers test a value's type
 * before converting it and word their errors through shared helpers. Output takes two routes: the
 * library's dump for whole values, and JsonWriter, which appends to one string and places commas
 * from a stack of flags, one per open container. The writer remembers a failure instead of
 * returning it, so a caller asks ok() before using the text.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "base/unicode.h"

namespace qlx {
namespace {

// The phrases carry their own article because they are placed straight after "got " in error
// texts. The library decides integer or float by how the number was written, so 1.0 and 1e3 both
// count as a number with a fraction.
std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a number with a fraction";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

std::string list_names(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

Error wrong_type(std::string_view what, std::string_view expected, const Json& got) {
  return fail(std::string(what) + ": expected " + std::string(expected) + ", got " +
              type_name(got));
}

// True when arrays and objects nest deeper than `limit` anywhere in the text. Brackets inside
// strings do not count; the text need not be valid JSON.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  // One counter serves both bracket kinds, since only the depth matters here; a mismatched pair
  // such as "[}" is left for the parser to refuse. With a limit of 1, "[[1]]" answers true at its
  // second bracket.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string and let brackets inside
        // it be counted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("JSON text starts with a byte-order mark");
  }
  // The library takes a NUL byte for the end of the input and would accept anything after it; a
  // NUL is never part of JSON text (inside a string it must be escaped).
  if (text.find('\0') != std::string_view::npos) return fail("JSON text holds a NUL byte");
  // Copying, comparing or freeing a value goes down one level per call: a damaged file nested a
  // hundred thousand levels deep would exhaust the stack instead of being refused.
  if (nests_deeper_than(text, kMaxJsonDepth)) {
    return fail("JSON text nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // One set of seen keys per open object, so that a key given twice anywhere is caught before the
  // library keeps only the last of them.
  std::vector<std::set<std::string>> seen;
  // Holds the first repeated key. Parsing still runs to the end, so text that is also malformed
  // further on is reported as malformed, not as a duplicate.
  std::string duplicate;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        // A fresh set per object lets {"a":{"a":1}} pass, while {"a":1,"a":2} is caught at the
        // second key.
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // True tells the library to keep the element; the callback only observes and never filters.
    return true;
  };
  try {
    // The catch below takes the library's base exception, so a number too large for a double, such
    // as 1e999, also ends as an error result.
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    if (!duplicate.empty()) return fail("duplicate key \"" + duplicate + "\"");
    return value;
  } catch (const Json::exception& e) {
    return fail(std::string("malformed JSON: ") + e.what());
  }
}

Result<std::string> dump_json(const Json& value) {
  try {
    // The strict handler makes the library throw on invalid UTF-8 instead of replacing or dropping
    // bytes; the -1 selects output without line breaks or indentation.
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return fail("text is not valid UTF-8");
  }
}

const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // The pointer refers into `object`, so it must not be used after the object is destroyed or that
  // member is erased.
  return it == object.end() ? nullptr : &*it;
}

// Values built in code from a plain `int` are signed even when they are not negative.
static std::optional<std::uint64_t> non_negative_integer(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

Result<std::uint64_t> read_u64(const Json& v, std::string_view what) {
  if (auto n = non_negative_integer(v)) return *n;
  // An integer that gets here must be negative, so it is told the range; every other type is told
  // what was found instead.
  if (v.is_number_integer()) {
    return fail(std::string(what) + ": expected a whole number from 0 to 18446744073709551615");
  }
  return wrong_type(what, "a whole number", v);
}

std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key) {
  const Json* member = find_member(object, key);
  if (!member) return std::nullopt;
  return non_negative_integer(*member);
}

Result<std::uint32_t> read_u32(const Json& v, std::string_view what) {
  auto n = read_u64(v, what);
  if (n && *n <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(*n);
  }
  // Covers a value that is too large, such as 4294967296, and a negative one, which read_u64 has
  // already refused. Both get the 32-bit bounds, where handing on read_u64's message would quote
  // the 64-bit ones.
  if (n || v.is_number_integer()) {
    return fail(std::string(what) + ": expected a whole number from 0 to 4294967295");
  }
  return n.take_error();
}

Result<std::int64_t> read_i64(const Json& v, std::string_view what) {
  // The library's integer test is also true for unsigned values, so these are excluded here and
  // range-checked below: 9223372036854775807 is accepted and 9223372036854775808 is not.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(n);
    }
    return fail(std::string(what) + ": number out of range");
  }
  return wrong_type(what, "a whole number", v);
}

Result<double> read_number(const Json& v, std::string_view what) {
  // Integers are converted too, and those beyond 2^53 may be rounded to the nearest double.
  if (v.is_number()) return v.get<double>();
  return wrong_type(what, "a number", v);
}

Result<bool> read_bool(const Json& v, std::string_view what) {
  if (v.is_boolean()) return v.get<bool>();
  return wrong_type(what, "true or false", v);
}

Result<std::string> read_string(const Json& v, std::string_view what) {
  if (v.is_string()) return v.get<std::string>();
  return wrong_type(what, "a string", v);
}

Result<std::vector<std::string>> read_string_list(const Json& v, std::string_view what) {
  if (!v.is_array()) return wrong_type(what, "an array of strings", v);
  std::vector<std::string> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Json& item = v[i];
    if (!item.is_string()) {
      // The error names the element, as in "paths[2]", and a single wrong element refuses the
      // whole list. An empty array gives an empty list.
      return wrong_type(std::string(what) + "[" + std::to_string(i) + "]", "a string", item);
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::string> read_path(const Json& v, std::string_view what) {
  auto text = read_string(v, what);
  // A failed read skips this test and is returned below with read_string's own message.
  if (text && text->find('\0') != std::string::npos) {
    return fail(std::string(what) + ": a path cannot hold a NUL character");
  }
  return text;
}

Result<std::string> read_name(const Json& v, std::string_view what) {
  auto text = read_string(v, what);
  if (text && text->find('\0') != std::string::npos) {
    return fail(std::string(what) + ": a name cannot hold a NUL character");
  }
  return text;
}

Result<std::vector<std::string>> read_path_list(const Json& v, std::string_view what) {
  auto list = read_string_list(v, what);
  if (!list) return list;
  for (const auto& item : *list) {
    if (item.find('\0') != std::string::npos) {
      return fail(std::string(what) + ": a path cannot hold a NUL character");
    }
  }
  return list;
}

Result<std::size_t> enum_index_from_str(std::string_view text, std::string_view what,
                                        std::span<const std::string_view> names) {
  // The index found is the result, and read_enum casts it to the enumeration, so `names` must
  // stand in the order of enumerators numbered from 0.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return fail(std::string(what) + ": unknown value \"" + std::string(text) +
              "\" (expected one of: " + list_names(names) + ")");
}

Result<std::size_t> read_enum_index(const Json& v, std::string_view what,
                                    std::span<const std::string_view> names, EnumForm form) {
  if (v.is_string()) return enum_index_from_str(v.get_ref<const std::string&>(), what, names);
  if (form == EnumForm::names_or_positions && v.is_number_integer()) {
    const auto n = non_negative_integer(v);
    // With three names, 2 is accepted and 3 is refused. A negative position leaves `n` empty and
    // gets the same range error.
    if (n && *n < names.size()) return static_cast<std::size_t>(*n);
    return fail(std::string(what) + ": position " + v.dump() +
                " is out of range (expected one of: " + list_names(names) + ")");
  }
  // An integer also ends here when only names are allowed.
  return fail(std::string(what) + ": expected one of: " + list_names(names) + ", got " +
              type_name(v));
}

namespace {

// True when none of the 8 bytes needs a look of its own: no byte outside ASCII, no control
// character, no quote and no backslash.
bool plain_ascii_word(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t w;
  // Copying the bytes avoids an unaligned or wrongly typed read. Byte order does not matter, since
  // the result is one verdict for the whole word.
  std::memcpy(&w, p, sizeof w);
  // Subtracting 1 from each byte sets the high bit of a zero byte. A borrow can wrongly flag a
  // byte above a real zero, but never without one, so the test of the whole word stays exact.
  auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHigh;
  // XOR with a word full of quotes or backslashes turns a matching byte into zero, which reduces
  // both searches to the zero test.
  return ((w & kHigh) | below_space | has_zero_byte(w ^ ('"' * kOnes)) |
          has_zero_byte(w ^ ('\\' * kOnes))) == 0;
}

}  // namespace

Json JsonObjectBuilder::text(const std::string& s) {
  // The mark is never cleared, so one bad text fails the build whatever is added later.
  if (!is_valid_utf8(s)) ok_ = false;
  return Json(s);
}

bool append_json_string(std::string& out, std::string_view text) {
  // Queue files hold thousands of paths under an engine's lock: plain ASCII is skipped eight
  // bytes at a time, and only the rest is checked for well-formed UTF-8 and escapes.
  std::size_t plain = 0;
  while (plain + 8 <= text.size() && plain_ascii_word(text.data() + plain)) plain += 8;
  // The skipped prefix is pure ASCII, so the cut cannot split a character. Checking before the
  // first append is what leaves `out` untouched on failure.
  if (!is_valid_utf8(text.substr(plain))) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  // Scanning starts after the plain prefix while `run` starts at 0, so the prefix is copied along
  // with the first run.
  for (std::size_t i = plain; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
  return true;
}

namespace {

// The shortest text that reads back as the same double, with ".0" on whole numbers, in `buf`.
std::string_view shortest_number(double n, char (&buf)[64]) {
  // The last two bytes of `buf` are held back for the ".0" added below. For example, 3.0 is first
  // written as "3" and becomes "3.0", while 1e+20 already has an exponent and stays as it is.
  const auto res = std::to_chars(buf, buf + sizeof buf - 2, n);
  auto len = static_cast<std::size_t>(res.ptr - buf);
  if (std::string_view(buf, len).find_first_of(".eE") == std::string_view::npos) {
    buf[len++] = '.';
    buf[len++] = '0';
  }
  return {buf, len};
}

}  // namespace

std::string format_json_number(double n) {
  char buf[64];
  return std::string(shortest_number(n, buf));
}

// Called before each key and value. After a key it writes nothing, because the colon is already
// there; otherwise it puts a comma before all but the first item of the innermost container. In
// {"a":1,"b":2} the comma comes from the call for "b". At the top level there is no container and
// no comma.
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = 0;
  }
}

JsonWriter& JsonWriter::begin_object() {
  // Must come before the push: the comma belongs to the enclosing container, and the new flag is
  // for the new one.
  separate();
  out_ += '{';
  first_.push_back(1);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  // Each end call needs an open container, as popping an empty stack is undefined. The enclosing
  // flag was already cleared when this container began.
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_ += '[';
  first_.push_back(1);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  after_key_ = true;
  // Keys are nearly always short plain names: checked two words at a time and written with
  // their quotes and colon in one append, since a queue file repeats 25 keys per job.
  if (!name.empty() && name.size() <= 16) {
    char padded[16];
    // Spaces count as plain, so padding a short name to two full words cannot change the verdict.
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, name.data(), name.size());
    if (plain_ascii_word(padded) && plain_ascii_word(padded + 8)) {
      // Room for 16 bytes of name, two quotes and the colon.
      char quoted[19];
      quoted[0] = '"';
      std::memcpy(quoted + 1, name.data(), name.size());
      quoted[name.size() + 1] = '"';
      quoted[name.size() + 2] = ':';
      out_.append(quoted, name.size() + 3);
      return *this;
    }
  }
  // A name that is not valid UTF-8 adds nothing but the colon, so the text is not usable JSON once
  // ok() is false.
  if (!append_json_string(out_, name)) ok_ = false;
  out_ += ':';
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  if (!append_json_string(out_, text)) {
    ok_ = false;
    // The null keeps a value in the place where one is due; ok() still reports the failure.
    out_ += "null";
  }
  return *this;
}

JsonWriter& JsonWriter::u64(std::uint64_t n) {
  separate();
  // The longest 64-bit value takes 20 characters, so the conversion cannot run out of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, res.ptr);
  return *this;
}

JsonWriter& JsonWriter::i64(std::int64_t n) {
  separate();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, res.ptr);
  return *this;
}

JsonWriter& JsonWriter::number(double n) {
  separate();
  // JSON has no infinity or NaN, and shortest_number would write infinity as "inf.0".
  if (!std::isfinite(n)) {
    out_ += "null";
    return *this;
  }
  char buf[64];
  out_ += shortest_number(n, buf);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::value(const Json& v) {
  // The text is made before anything is written, so separate() runs just once, inside null() or
  // raw().
  auto text = dump_json(v);
  if (!text) {
    ok_ = false;
    return null();
  }
  return raw(*text);
}

void JsonWriter::reserve(std::size_t bytes) {
  out_.reserve(bytes);
}

// The text is not checked: a malformed piece would spoil the output while ok() stays true.
JsonWriter& JsonWriter::raw(std::string_view json_text) {
  separate();
  out_ += json_text;
  return *this;
}

JsonWriter& JsonWriter::string_list(const std::vector<std::string>& items) {
  begin_array();
  for (const auto& item : items) string(item);
  return end_array();
}

}  // namespace qlx
