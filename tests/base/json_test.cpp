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
      {"\xEF\xBB\xBF{\"a\":1}", false},          // byte-order mark
      {"{\"a\":1,\"a\":2}", false},               // duplicate key
      {"{\"x\":{\"a\":1,\"a\":2}}", false},       // duplicate key, nested
      {"[{\"a\":1},{\"a\":2}]", true},            // same key in sibling objects
      {"{\"a\":{\"b\":1},\"b\":2}", true},        // same key at another depth
      {"{\"a\":1} x", false},                     // trailing text
      {"", false},
      {"{\"a\":\"\xff\"}", false},                // invalid UTF-8 in a string
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).ok(), c.ok) << c.text;
  }
  EXPECT_NE(parse_json("{\"id\":1,\"id\":2}").error().find("\"id\""), std::string::npos);
}

TEST(TypedReaders, AcceptOnlyTheirOwnForms) {
  EXPECT_EQ(*read_u32(Json(4294967295u), "n"), 4294967295u);
  EXPECT_FALSE(read_u32(Json(4294967296ull), "n"));
  EXPECT_FALSE(read_u32(Json(-1), "n"));
  EXPECT_FALSE(read_u32(*parse_json("4.0"), "n"));
  EXPECT_FALSE(read_u32(Json("4"), "n"));
  EXPECT_FALSE(read_u32(Json(nullptr), "n"));
  EXPECT_FALSE(read_u64(*parse_json("18446744073709551616"), "n"));
  EXPECT_EQ(*read_number(Json(1), "p"), 1.0);
  EXPECT_FALSE(read_bool(Json(0), "b"));
  EXPECT_FALSE(read_string_list(Json::array({"a", 1}), "l"));
  EXPECT_EQ(*read_i64(*parse_json("-9223372036854775808"), "c"),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(read_i64(*parse_json("9223372036854775808"), "c"));
}

TEST(TypedReaders, EnumerationsByNameAndPosition) {
  static constexpr std::array<std::string_view, 3> kNames{"suffix", "folder", "replace"};
  const auto pos = EnumForm::names_or_positions;
  EXPECT_EQ(*read_enum_index(Json("folder"), "outputMode", kNames, pos), 1u);
  EXPECT_EQ(*read_enum_index(Json(1), "outputMode", kNames, pos), 1u);
  EXPECT_FALSE(read_enum_index(Json(3), "outputMode", kNames, pos));
  EXPECT_FALSE(read_enum_index(Json(-1), "outputMode", kNames, pos));
  EXPECT_FALSE(read_enum_index(Json("Folder"), "outputMode", kNames, pos));
  EXPECT_FALSE(read_enum_index(Json(1), "outputMode", kNames, EnumForm::names_only));
  const auto err = read_enum_index(Json("x"), "outputMode", kNames, pos).error();
  EXPECT_NE(err.find("suffix, folder, replace"), std::string::npos) << err;
}

TEST(JsonWriter, WritesInGivenOrderAndRefusesInvalidUtf8) {
  JsonWriter w;
  w.begin_object().key("z").u64(1).key("a").string("é\n\"").key("n").number(INFINITY);
  w.key("f").number(1.0).key("l").string_list({"x", "y"}).key("e").begin_array().end_array();
  w.end_object();
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.text(), "{\"z\":1,\"a\":\"é\\n\\\"\",\"n\":null,\"f\":1.0,\"l\":[\"x\",\"y\"],\"e\":[]}");
  EXPECT_TRUE(parse_json(w.text()).ok());

  JsonWriter bad;
  bad.begin_array().string("\xC3").end_array();
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(dump_json(Json("\xC3")));
}

TEST(JsonWriter, StringsOfEveryLengthEscapeAndValidateAlike) {
  // The writer copies plain text in blocks; an escape or a bad byte anywhere, at any offset,
  // must still be found, and whatever is written must read back as the same text.
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123";
  for (std::size_t at = 0; at <= plain.size(); ++at) {
    for (const std::string special : {"\"", "\\", "\x01", "\x7F", "\u00E9", "\u65E5"}) {
      const std::string text = plain.substr(0, at) + special + plain.substr(at);
      JsonWriter w;
      w.begin_object().key(text).string(text).end_object();
      ASSERT_TRUE(w.ok()) << text;
      auto back = parse_json(w.text());
      ASSERT_TRUE(back) << w.text();
      EXPECT_EQ(back->at(text), text);
    }
    std::string broken = plain;
    broken.insert(at, "\xE6\x97");  // cut short
    std::string out = "kept";
    EXPECT_FALSE(append_json_string(out, broken)) << at;
    EXPECT_EQ(out, "kept");  // nothing appended
    JsonWriter w;
    w.begin_object().key(broken).u64(1).end_object();
    EXPECT_FALSE(w.ok());
  }
}

TEST(JsonWriter, NumbersReadBackExactly) {
  for (double d : {0.1, 1e-300, 123456789.125, 0.0, -2.5, 1e21}) {
    JsonWriter w;
    w.number(d);
    EXPECT_EQ(parse_json(w.text())->get<double>(), d) << w.text();
  }
}

}  // namespace
}  // namespace qlx
