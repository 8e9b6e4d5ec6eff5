/*
 * Covers JSON in both directions. Text goes through parse_json, which is stricter than the library
 * beneath it, and then through typed readers that refuse near misses and name the offending field.
 * JsonWriter builds text directly, and its output is compared with the library's dump or parsed
 * back. Bad UTF-8 must surface as a failure, not as altered text.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace qlx {
namespace {

TEST(ParseJson, RefusesWhatTheLibraryWouldQuietlyAccept) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{\"a\":1}", true},
      {" \t\r\n{\"a\":1}\n ", true},
      {"\xEF\xBB\xBF{\"a\":1}", false},      // byte-order mark
      {"{\"a\":1,\"a\":2}", false},          // duplicate key
      {"{\"x\":{\"a\":1,\"a\":2}}", false},  // duplicate key, nested
      {"[{\"a\":1},{\"a\":2}]", true},       // same key in sibling objects
      {"{\"a\":{\"b\":1},\"b\":2}", true},   // same key at another depth
      {"{\"a\":1} x", false},                // trailing text
      {"{\"a\":1}" + std::string(1, '\0') + "x", false},
      {"", false},
      {"{\"a\":\"\xff\"}", false},  // invalid UTF-8 in a string
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).ok(), c.ok) << c.text;
  }
  // The message must quote the repeated key.
  EXPECT_NE(parse_json("{\"id\":1,\"id\":2}").error().find("\"id\""), std::string::npos);
}

TEST(ParseJson, RefusesNestingDeeperThanTheLimit) {
  // Even levels open an array and odd ones an object, and the closing loop walks the same parities
  // backwards: depth 3 gives [{"k":[0]}]. Both kinds of bracket thus count towards the limit.
  const auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
    text += "0";
    for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
    return text;
  };
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(100'000), false},
      // Brackets inside strings, escaped quotes among them, are text.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).ok(), c.ok)
        << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
  }
  // The literal 512 in the message ties the text to kMaxJsonDepth.
  EXPECT_EQ(parse_json(nested(600)).error(), "JSON text nests deeper than 512 levels");
}

TEST(TypedReaders, AcceptOnlyTheirOwnForms) {
  // 2^32 - 1 is the largest value that fits; the next line is one past it.
  EXPECT_EQ(*read_u32(Json(4294967295u), "n"), 4294967295u);
  EXPECT_FALSE(read_u32(Json(4294967296ull), "n"));
  EXPECT_FALSE(read_u32(Json(-1), "n"));
  // A number written with a fraction is refused even when its value is whole.
  EXPECT_FALSE(read_u32(*parse_json("4.0"), "n"));
  EXPECT_FALSE(read_u32(Json("4"), "n"));
  EXPECT_FALSE(read_u32(Json(nullptr), "n"));
  // 2^64 is one past the unsigned range and must be refused, not rounded or wrapped.
  EXPECT_FALSE(read_u64(*parse_json("18446744073709551616"), "n"));
  // The reverse direction is allowed: an integer serves where any number will do.
  EXPECT_EQ(*read_number(Json(1), "p"), 1.0);
  EXPECT_FALSE(read_bool(Json(0), "b"));
  // The index in the message is zero-based, so the second element is l[1].
  EXPECT_EQ(read_string_list(Json::array({"a", 1}), "l").error(),
            "l[1]: expected a string, got an integer");
  EXPECT_EQ(read_string_list(Json("a"), "l").error(),
            "l: expected an array of strings, got a string");
  EXPECT_EQ(*read_i64(*parse_json("-9223372036854775808"), "c"),
            std::numeric_limits<std::int64_t>::min());
  // 2^63 is one past the signed maximum, though it would fit an unsigned 64-bit value.
  EXPECT_FALSE(read_i64(*parse_json("9223372036854775808"), "c"));
}

TEST(TypedReaders, EnumerationsByNameAndPosition) {
  static constexpr std::array<std::string_view, 3> kNames{"suffix", "folder", "replace"};
  const auto pos = EnumForm::names_or_positions;
  EXPECT_EQ(*read_enum_index(Json("folder"), "outputMode", kNames, pos), 1u);
  EXPECT_EQ(*read_enum_index(Json(1), "outputMode", kNames, pos), 1u);
  // Three names give positions 0 to 2, so 3 is the first one out of range.
  EXPECT_FALSE(read_enum_index(Json(3), "outputMode", kNames, pos));
  EXPECT_FALSE(read_enum_index(Json(-1), "outputMode", kNames, pos));
  EXPECT_FALSE(read_enum_index(Json("Folder"), "outputMode", kNames, pos));
  // The same 1 that was accepted above is refused once positions are not allowed.
  EXPECT_FALSE(read_enum_index(Json(1), "outputMode", kNames, EnumForm::names_only));
  const auto err = read_enum_index(Json("x"), "outputMode", kNames, pos).error();
  EXPECT_NE(err.find("suffix, folder, replace"), std::string::npos) << err;
}

TEST(JsonWriter, WritesInGivenOrderAndRefusesInvalidUtf8) {
  JsonWriter w;
  // Writing z before a shows that keys are not sorted. JSON has no infinity, so it comes out as
  // null.
  w.begin_object().key("z").u64(1).key("a").string("é\n\"").key("n").number(INFINITY);
  // A whole double keeps its ".0", so it reads back as a floating-point number.
  w.key("f").number(1.0).key("l").string_list({"x", "y"}).key("e").begin_array().end_array();
  w.end_object();
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.text(),
            "{\"z\":1,\"a\":\"é\\n\\\"\",\"n\":null,\"f\":1.0,\"l\":[\"x\",\"y\"],\"e\":[]}");
  EXPECT_TRUE(parse_json(w.text()).ok());

  JsonWriter bad;
  // 0xC3 opens a two-byte character that never ends. The failure must last through end_array to
  // the final ok().
  bad.begin_array().string("\xC3").end_array();
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(dump_json(Json("\xC3")));
}

TEST(JsonWriter, StringsMatchTheLibrarysEscapingAtEveryPosition) {
  // Long plain runs are skipped a word at a time: an escape or a multi-byte character must be
  // found wherever it stands, and a bad byte after a long plain run must still be refused.
  const std::string specials[] = {"\"",   "\\",       "\n",           std::string(1, '\0'), "\x1f",
                                  "\x7f", "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80"};
  for (const auto& special : specials) {
    // The special character moves through positions 0 to 19, so it falls at every offset within an
    // eight-byte word, with plain text before and after it.
    for (std::size_t at = 0; at < 20; ++at) {
      const std::string text = std::string(at, 'a') + special + std::string(19 - at, 'b');
      JsonWriter w;
      w.string(text);
      ASSERT_TRUE(w.ok());
      EXPECT_EQ(w.text(), Json(text).dump()) << at;
    }
  }
  for (std::size_t at = 0; at < 20; ++at) {
    std::string out;
    // 0xFF can never occur in UTF-8, while the next line ends in a three-byte character cut after
    // two bytes.
    EXPECT_FALSE(append_json_string(out, std::string(at, 'a') + "\xff" + std::string(9, 'b')));
    EXPECT_FALSE(append_json_string(out, std::string(at, 'a') + "\xE2\x80"));
    // A refused string leaves nothing behind, not even its valid start.
    EXPECT_TRUE(out.empty());
  }
}

TEST(JsonWriter, KeysOfEveryLengthAreEscapedAndChecked) {
  // Short plain keys take a quicker path; one special byte anywhere must leave it.
  for (std::size_t len = 1; len <= 20; ++len) {
    // The empty special leaves the key plain, so each length is tried both with and without a
    // character that needs care.
    for (const std::string special : {"", "\"", "\\", "\n", "\xC3\xA9"}) {
      const std::string name = std::string(len, 'k') + special;
      JsonWriter w;
      w.begin_object().key(name).u64(1).end_object();
      ASSERT_TRUE(w.ok());
      const Json expected = {{name, 1}};
      EXPECT_EQ(w.text(), expected.dump()) << len;
    }
    JsonWriter bad;
    bad.begin_object().key(std::string(len, 'k') + "\xFF").u64(1).end_object();
    EXPECT_FALSE(bad.ok()) << len;
  }
}

TEST(JsonWriter, NumbersReadBackExactly) {
  for (double d : {0.1, 1e-300, 123456789.125, 0.0, -2.5, 1e21}) {
    JsonWriter w;
    w.number(d);
    // Compared without tolerance: the digits written must give back the very same double.
    EXPECT_EQ(parse_json(w.text())->get<double>(), d) << w.text();
  }
}

}  // namespace
}  // namespace qlx
