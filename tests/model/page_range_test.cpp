/*
 * Checks how a text of page ranges becomes a list of ranges, and which message comes back when it
 * can't. The two tables send their rows through one helper that folds the parser's result, good or
 * bad, into a single string, so a row is just an input and the text expected for it. The last test
 * goes one level down, to the reader of a single bound.
 */
#include "model/page_range.h"

#include <gtest/gtest.h>

#include <string>

namespace qlx {
namespace {

std::string bound_text(const PageBound& b) {
  return b.last ? "last" : std::to_string(b.page);
}

// The ranges as "1-3 5-5 odd", or the message.
std::string describe(std::string_view text) {
  auto ranges = parse_page_ranges(text);
  // A failure comes back in the same string as a success, so a row that fails unexpectedly shows
  // its message in the test output.
  if (!ranges) return ranges.error();
  std::string out;
  for (const auto& r : *ranges) {
    if (!out.empty()) out += ' ';
    switch (r.kind) {
      case PageRange::Kind::odd:
        out += "odd";
        break;
      case PageRange::Kind::even:
        out += "even";
        break;
      case PageRange::Kind::span:
        // A single page is a span whose ends are equal, so "5" prints as 5-5.
        out += bound_text(r.start) + "-" + bound_text(r.end);
        break;
    }
  }
  return out;
}

// Order and duplicates survive: "5-5, 1-9, 5-5" stays three spans. Empty pieces drop out, and an
// open side means page 1 or the last page.
TEST(PageRanges, ReadsRangesInTextOrder) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"1-3, 5; odd", "1-3 5-5 odd"},
      {"1-3, 4-10, 11-", "1-3 4-10 11-last"},
      {"1-3;5", "1-3 5-5"},
      {"1-3,,5,", "1-3 5-5"},
      {"-5", "1-5"},
      {"5-", "5-last"},
      {"-", "1-last"},
      {"last", "last-last"},
      {"LAST", "last-last"},
      {"End", "last-last"},
      {"end-", "last-last"},
      {"3-last", "3-last"},
      {"last-last", "last-last"},
      {"even, Even, ODD", "even even odd"},
      {"3 to 7", "3-7"},
      {"3\u20137", "3-7"},
      {"3\u20147", "3-7"},
      {" 2 - 4 ", "2-4"},
      {"+5", "5-5"},
      {"007", "7-7"},
      {"4294967295", "4294967295-4294967295"},
      {"5-5, 1-9, 5-5", "5-5 1-9 5-5"},
      {"\u30002\u3000", "2-2"},  // ideographic space is white space
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.text), c.expected) << c.text;
}

// The first bad piece ends the matter: "2-1, 0" reports 2-1, not the 0. The swapped suggestion
// needs two numbers, so last-3 gets none.
TEST(PageRanges, FirstFailingPieceGivesTheMessage) {
  struct Case {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"0", "\u201C0\u201D: pages start at 1"},
      {"0-5", "\u201C0-5\u201D: pages start at 1"},
      {"5-0", "\u201C5-0\u201D: pages start at 1"},
      {"5-2", "\u201C5-2\u201D is backwards (try 2-5)"},
      {"  7-3  ,1", "\u201C7-3\u201D is backwards (try 3-7)"},
      {"9 \u2013 2", "\u201C9 \u2013 2\u201D is backwards (try 2-9)"},
      {"last-3", "\u201Clast-3\u201D is backwards"},
      {"evens", "\u201Cevens\u201D isn't a page range"},
      {"3 TO 7", "\u201C3 TO 7\u201D isn't a page range"},
      {"3to7", "\u201C3to7\u201D isn't a page range"},
      {"3\u22127", "\u201C3\u22127\u201D isn't a page range"},  // minus sign is no dash
      {"1-2-3", "\u201C1-2-3\u201D isn't a page range"},
      {"1 3", "\u201C1 3\u201D isn't a page range"},
      {"+", "\u201C+\u201D isn't a page range"},
      {"4294967296", "\u201C4294967296\u201D isn't a page range"},
      {"1-3, x", "\u201Cx\u201D isn't a page range"},
      {"x-0", "\u201Cx-0\u201D isn't a page range"},  // the start is looked at first
      {"0-x", "\u201C0-x\u201D: pages start at 1"},
      {"2-1, 0", "\u201C2-1\u201D is backwards (try 1-2)"},
      {"", "Enter at least one page range, e.g. 1-3, 4-"},
      {"   ", "Enter at least one page range, e.g. 1-3, 4-"},
      {",;, ;", "Enter at least one page range, e.g. 1-3, 4-"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.text), c.message) << c.text;
}

TEST(PageRanges, BoundQuotesThePieceItCameFrom) {
  // The first argument is read, the second is what the message quotes.
  auto bound = parse_range_bound(" x ", "4-x");
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), "\u201C4-x\u201D isn't a page range");
  EXPECT_EQ(*parse_range_bound(" 12 ", "12"), PageBound::page_number(12));
}

}  // namespace
}  // namespace qlx
