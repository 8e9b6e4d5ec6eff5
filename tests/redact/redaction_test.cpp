/*
 * Pins down the checks on redaction settings, the JSON part sent with a request and the summary
 * line made from its result. The validation table starts each case from settings that hide nothing
 * and changes a few fields, so the message can be traced to those fields. The model is asked about
 * through a callback, which lets one test see whether the question was put at all.
 */
#include "redact/redaction.h"

#include <gtest/gtest.h>

namespace qlx {
namespace {

constexpr std::string_view kNothingChosen = "Choose what to redact, or turn redaction off.";
constexpr std::string_view kNoMatter = "Choose a matter for the codes.";
constexpr std::string_view kNoModel =
    "Download the name finder first, or turn off \u201CFind names automatically\u201D.";

// The levels have to be lowered by hand because they default to `full`; with the defaults, every
// case would already have something to hide.
RedactSettings all_kept() {
  RedactSettings s;
  s.enabled = true;
  for (auto* level :
       {&s.names, &s.account, &s.card, &s.gov_id, &s.email, &s.phone, &s.dob, &s.address}) {
    *level = RedactLevel::keep;
  }
  return s;
}

TEST(ValidateRedactSettings, FirstRuleThatHoldsGivesTheMessage) {
  struct Case {
    std::string_view what;
    RedactSettings settings;
    bool model_installed;
    // Points at the constants above or is empty, which the loop below reads as a pass.
    std::string_view message;  // empty: the settings pass
  };
  std::vector<Case> cases;
  auto add = [&](std::string_view what, bool installed, std::string_view message, auto change) {
    RedactSettings s = all_kept();
    change(s);
    cases.push_back({what, s, installed, message});
  };
  // A level for names is not enough by itself: with no terms and no automatic search there are no
  // names to apply it to.
  add("partial names with nothing to find", true, kNothingChosen,
      [](RedactSettings& s) { s.names = RedactLevel::partial; });
  add("names hidden, found automatically", true, "", [](RedactSettings& s) {
    s.names = RedactLevel::full;
    s.find_names = true;
  });
  add("names found automatically without the model", false, kNoModel, [](RedactSettings& s) {
    s.names = RedactLevel::full;
    s.find_names = true;
  });
  // The reverse case: names could be found, but their level keeps them. The model is missing too,
  // so this also shows that the message about nothing chosen comes before the one about the model.
  add("found names that would be kept", false, kNothingChosen, [](RedactSettings& s) {
    s.find_names = true;
    s.terms = {"Anna Berg"};
  });
  // The user's terms are a source of names by themselves, without the automatic search.
  add("names hidden from the user's list", true, "", [](RedactSettings& s) {
    s.names = RedactLevel::partial;
    s.terms = {"Anna Berg"};
  });
  add("one other kind hidden", true, "", [](RedactSettings& s) { s.dob = RedactLevel::full; });
  add("codes without a matter", true, kNoMatter, [](RedactSettings& s) {
    s.card = RedactLevel::partial;
    s.style = RedactStyle::codes;
  });
  // Two rules are broken at once, no matter and no model, and the earlier one gives the message.
  add("the matter message wins over the model", false, kNoMatter, [](RedactSettings& s) {
    s.email = RedactLevel::full;
    s.style = RedactStyle::codes;
    s.find_names = true;
  });
  // Validation asks only whether the matter is empty, so three spaces pass.
  add("a matter id of spaces is not checked here", true, "", [](RedactSettings& s) {
    s.email = RedactLevel::full;
    s.style = RedactStyle::codes;
    s.matter = "   ";
  });
  // With redaction off the other fields are not judged, even though the same values would fail
  // twice when it is on.
  add("redaction off with codes and no matter", false, "", [](RedactSettings& s) {
    s.enabled = false;
    s.style = RedactStyle::codes;
    s.find_names = true;
  });
  add("redaction off with nothing chosen", false, "", [](RedactSettings& s) { s.enabled = false; });
  // Passes without the model because `find_names` is off by default and the other kinds are set to
  // `full`.
  cases.push_back({"the defaults with redaction on",
                   [] {
                     RedactSettings s;
                     s.enabled = true;
                     return s;
                   }(),
                   false, ""});

  for (const auto& c : cases) {
    // The model is passed as a question rather than a value, so the validator decides whether to
    // ask it.
    const auto status = validate_redact_settings(c.settings, [&] { return c.model_installed; });
    if (c.message.empty()) {
      EXPECT_TRUE(status.ok()) << c.what << ": " << status.error();
    } else {
      ASSERT_FALSE(status.ok()) << c.what;
      EXPECT_EQ(status.error(), c.message) << c.what;
    }
  }
}

TEST(ValidateRedactSettings, LooksForTheModelOnlyWhenNamesAreFound) {
  RedactSettings s;
  s.enabled = true;
  bool asked = false;
  // The lambda records the call and answers yes in one expression; the assignment's value is what
  // it returns.
  EXPECT_TRUE(validate_redact_settings(s, [&] { return asked = true; }).ok());
  EXPECT_FALSE(asked);
}

TEST(RedactRequestPart, TheSettingsWithTheModelFolder) {
  RedactSettings s;
  s.enabled = true;
  s.style = RedactStyle::codes;
  s.matter = "0123456789abcdef";
  s.terms = {"Anna Berg"};
  s.card = RedactLevel::partial;
  auto text = dump_json(redact_request_part(s, std::filesystem::path("/data/name-model")));
  ASSERT_TRUE(text.ok());
  // Compared as text, so the order of the keys counts as well: they come out sorted by name,
  // whatever order the fields are set in.
  EXPECT_EQ(*text,
            R"({"account":"full","address":"full","card":"partial","dob":"full","email":"full",)"
            R"("enabled":true,"findNames":false,"govId":"full","matter":"0123456789abcdef",)"
            R"("nameModel":"/data/name-model","names":"full","phone":"full","style":"codes",)"
            R"("terms":["Anna Berg"]})");

  // The folder is sent even with redaction off; without one, or when it is not text, null.
  const RedactSettings off;
  EXPECT_EQ(redact_request_part(off, std::filesystem::path("/m"))["nameModel"], "/m");
  EXPECT_TRUE(redact_request_part(off, std::nullopt)["nameModel"].is_null());
  EXPECT_TRUE(
      redact_request_part(off, std::filesystem::path("/data/\xFF\xFE"))["nameModel"].is_null());
  // All fourteen keys are there even with redaction off and no folder; a missing value is sent as
  // null and its key is not left out.
  EXPECT_EQ(redact_request_part(off, std::nullopt).size(), 14u);
}

TEST(RedactionSummary, FromTheCountOfHiddenItems) {
  struct Case {
    std::string_view extra;
    // Empty when no count can be read. Only a non-negative JSON integer counts: 1.0, -1 and "3"
    // give nothing, while 18446744073709551615, the largest 64-bit unsigned value, must print in
    // full and not turn negative. Zero has a sentence of its own, and 1 takes the singular.
    std::optional<std::string> summary;
  } cases[] = {
      {R"({"redactedCount": 0})", "Nothing found to redact \u2014 check the text yourself"},
      {R"({"redactedCount": 1})", "1 item redacted"},
      {R"({"redactedCount": 2})", "2 items redacted"},
      {R"({"redactedCount": 18446744073709551615})", "18446744073709551615 items redacted"},
      {R"({"redactedCount": 1.0})", std::nullopt},
      {R"({"redactedCount": 2.0})", std::nullopt},
      {R"({"redactedCount": -1})", std::nullopt},
      {R"({"redactedCount": "3"})", std::nullopt},
      {R"({"redactedCount": null})", std::nullopt},
      {R"({"other": 3})", std::nullopt},
      {R"([3])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto extra = parse_json(c.extra);
    ASSERT_TRUE(extra.ok());
    // The array and the bare null also pass through here, so a value that is not an object must
    // give an empty result instead of an exception.
    EXPECT_EQ(redaction_summary(*extra), c.summary) << c.extra;
  }
}

}  // namespace
}  // namespace qlx
