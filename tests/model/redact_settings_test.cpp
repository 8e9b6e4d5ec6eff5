/*
 * Covers reading redaction settings from JSON, tidying their search terms and writing them out
 * again. Reading fills a record of defaults field by field or refuses the whole value with a
 * message. The closing test sends one record through the streaming writer and the value writer and
 * reads it back, which ties both halves together.
 */
#include "model/redact_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlx {
namespace {

// The text must be valid JSON; a syntax slip in a test is reported apart from a refusal by the
// settings reader.
Result<RedactSettings> parse(const std::string& text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  return parse_redact_settings(*v);
}

TEST(ParseRedactSettings, MissingFieldsTakeTheirDefaultsOneByOne) {
  auto r = parse(R"({"enabled":true})");
  ASSERT_TRUE(r);
  RedactSettings expected;
  expected.enabled = true;
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(*parse("{}"), RedactSettings{});

  auto some = parse(R"({"findNames":true,"card":"partial","dob":0,"extraKey":{"x":1}})");
  ASSERT_TRUE(some);
  EXPECT_TRUE(some->find_names);
  EXPECT_EQ(some->card, RedactLevel::partial);
  EXPECT_EQ(some->dob, RedactLevel::keep);
  EXPECT_EQ(some->account, RedactLevel::full);
  EXPECT_EQ(redact_settings_value(*some).count("extraKey"), 0u);
}

TEST(ParseRedactSettings, EnumerationsByExactNameOrNumber) {
  EXPECT_EQ(parse(R"({"style":1})")->style, RedactStyle::codes);
  EXPECT_EQ(parse(R"({"style":"codes"})")->style, RedactStyle::codes);
  EXPECT_EQ(parse(R"({"govId":2})")->gov_id, RedactLevel::full);

  // Numbers stop at the count of names: style has two, so 2 is refused, and a level has three, so
  // 3 is. Null is a wrong value, not a missing field.
  const char* refused[] = {R"({"style":"Tags"})", R"({"style":2})",     R"({"names":3})",
                           R"({"phone":"Full"})", R"({"email":true})",  R"({"enabled":1})",
                           R"({"terms":"Jane"})", R"({"matter":null})", R"("on")"};
  for (const char* text : refused) EXPECT_FALSE(parse(text)) << text;
  auto bad = parse(R"({"address":"hidden"})");
  ASSERT_FALSE(bad);
  for (const char* name : {"keep", "partial", "full", "address"}) {
    EXPECT_NE(bad.error().find(name), std::string::npos) << bad.error();
  }
}

TEST(ParseRedactSettings, AnArrayReadsInFieldOrder) {
  auto r = parse(R"([true,"codes","0123456789abcdef"])");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->enabled);
  EXPECT_EQ(r->style, RedactStyle::codes);
  EXPECT_EQ(r->matter, "0123456789abcdef");
  EXPECT_TRUE(r->terms.empty());
  // Thirteen values fill the thirteen fields; a fourteenth has no field to go to and is refused.
  EXPECT_TRUE(parse(R"([false,0,"",[],false,0,1,2,0,1,2,0,1])"));
  EXPECT_FALSE(parse(R"([false,0,"",[],false,0,1,2,0,1,2,0,1,2])"));
}

TEST(NormalizeRedactTerms, TrimsAndDropsShortTermsCountingCharacters) {
  RedactSettings r;
  // Length is counted in characters, not bytes: the two-byte é is one character and goes, while
  // the two Chinese characters stay. Duplicates stay as well.
  r.terms = {"  Jane Roe\t",
             "J",
             "   ",
             "\xC3\xA9",
             "\xE7\x8E\x8B\xE5\xB0\x8F",
             "Jane Roe",
             "\xE2\x80\x83Jo\xE3\x80\x80",
             "Jane Roe"};
  normalize_redact_terms(r);
  EXPECT_EQ(r.terms, (std::vector<std::string>{"Jane Roe", "\xE7\x8E\x8B\xE5\xB0\x8F", "Jane Roe",
                                               "Jo", "Jane Roe"}));
}

TEST(WriteRedactSettings, DefaultRecordStreamsInDeclaredOrder) {
  JsonWriter w;
  // The writer adds a "redact" key and its value, so an object must already be open.
  w.begin_object();
  write_redact_settings(w, RedactSettings{});
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"redact":{"enabled":false,"style":"tags","matter":"","terms":[],)"
            R"("findNames":false,"names":"full","account":"full","card":"full","govId":"full",)"
            R"("email":"full","phone":"full","dob":"full","address":"full"}})");
}

TEST(WriteRedactSettings, BothFormsHoldTheSameValues) {
  RedactSettings r;
  r.enabled = true;
  r.style = RedactStyle::codes;
  r.matter = "00000000000000ff";
  r.terms = {"Jane Roe", "Zoë"};
  r.phone = RedactLevel::partial;
  r.address = RedactLevel::keep;
  JsonWriter w;
  w.begin_object();
  write_redact_settings(w, r);
  w.end_object();
  Json object = Json::object();
  put_redact_settings(object, r);
  EXPECT_EQ(*parse_json(w.text()), object);
  EXPECT_EQ(*parse_redact_settings(object["redact"]), r);
}

}  // namespace
}  // namespace qlx
