#include "report/log_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

namespace qlx::report {
namespace {

using ::testing::ElementsAre;

// The baselines of the text operations of one content stream, in order.
std::vector<std::string> baselines(const std::string& stream) {
  static const std::regex op(R"(BT /F[12] [0-9.]+ Tf [0-9.-]+ ([0-9.-]+) Td)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(stream.begin(), stream.end(), op);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

std::string repeat_words(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += (i ? " w" : "w") + std::to_string(i);
  return text;
}

TEST(TextWidth, FollowsTheClassTableIn32Bits) {
  const float empty = text_width("", 9, false);
  EXPECT_EQ(empty, 0.0f);
  EXPECT_TRUE(std::signbit(empty));
  EXPECT_EQ(text_width("Mr", 10, false), 10.0f * 1166.0f / 1000.0f);
  EXPECT_EQ(text_width("Mr", 10, true), 10.0f * (833.0f * 1.04f + 389.0f * 1.04f) / 1000.0f);
  EXPECT_NEAR(text_width("Mr", 10, true), 12.7088, 1e-4);
  EXPECT_EQ(text_width("7", 9, false), 9.0f * 556.0f / 1000.0f);
  // Outside ASCII every character is one wide class, however many bytes it takes.
  EXPECT_EQ(text_width("\u0416\u20AC", 10, false), text_width("AB", 10, false));
  EXPECT_EQ(text_width("\u20AC", 1000, true), 722.0f * 1.04f);
}

TEST(WrapWords, Cases) {
  struct Case {
    std::string text;
    float width;
    bool bold;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 42, false, {""}},
      // 8 digits are 40.032 points wide at 9 pt, 9 digits 45.036.
      {"123456789012", 42, false, {"12345678", "9012"}},
      {"   abc", 100, false, {"abc"}},
      {"a  b", 100, false, {"a  b"}},
      // Two spaces at a break: the first line keeps one, the second starts with the word.
      {"aaaa  bbbb", 25, false, {"aaaa ", "bbbb"}},
      // A word that fits on a line of its own is never broken.
      {"ab cdefg", 30, false, {"ab", "cdefg"}},
      // A character wider than the width still gets a line of its own.
      {"WW", 5, false, {"W", "W"}},
      // Only ASCII spaces break: a tab and a no-break space belong to the word.
      {"aaaa\taaaa", 30, false, {"aaaa\t", "aaaa"}},
      {"aaa\u00A0aaa", 25, false, {"aaa\u00A0", "aaa"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_words(c.text, c.width, 9, c.bold), c.lines) << c.text;
  }
}

TEST(EscapePdfText, WinAnsiOrAQuestionMarkPerCharacter) {
  struct Case {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"M\u00FCller (2)", "M\\374ller \\(2\\)"},
      {"a\\b", "a\\\\b"},
      {"\u00B7\u00A0\u00FF", "\\267\\240\\377"},
      {"\u2013\u2014\u2018\u2019\u201C\u201D\u2022\u2026",
       "\\226\\227\\221\\222\\223\\224\\267\\205"},
      {"a\tb\nc\x7F", "a?b?c?"},
      {"\u0085", "?"},
      {"\U0001F600", "?"},
      {"\u0416\u20AC", "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_pdf_text(c.text), c.escaped) << c.text;
}

TEST(EmitTextOp, WritesOneOperation) {
  LogPages pages;
  emit_text_op(pages, 56, 723.35f, 9, false, "Hi (x)");
  emit_text_op(pages, 250.0f, 100.04999f, 20, true, "");
  EXPECT_EQ(pages.pages.back(),
            "BT /F1 9 Tf 56.0 723.3 Td (Hi \\(x\\)) Tj ET\n"
            "BT /F2 20 Tf 250.0 100.0 Td () Tj ET\n");
  EXPECT_EQ(pages.y, kTopY);
}

TEST(WriteParagraph, StartsANewPageOneLeadBelowTheTop) {
  for (const auto& [size, first] : {std::pair{20.0f, "759.0"}, std::pair{9.0f, "773.8"}}) {
    LogPages pages;
    pages.y = 60;
    write_paragraph(pages, size, false, "x");
    ASSERT_EQ(pages.pages.size(), 2u);
    EXPECT_EQ(pages.pages[0], "");
    EXPECT_THAT(baselines(pages.pages[1]), ElementsAre(first));
  }
}

TEST(WriteParagraph, WrapsAtTheWrapWidth) {
  LogPages pages;
  write_paragraph(pages, 10, false, repeat_words(120));
  const auto lines = baselines(pages.pages[0]);
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0], "772.5");
  EXPECT_EQ(lines[1], "759.0");
}

TEST(WriteTableRow, PlacesColumnsAndLeavesYBelowTheRow) {
  LogPages pages;
  write_table_row(pages, {"Type", "123456789012", "", "1, 3-5", "2 masked"}, true);
  EXPECT_EQ(pages.pages[0],
            "BT /F2 9 Tf 56.0 774.3 Td (Type) Tj ET\n"
            "BT /F2 9 Tf 250.0 774.3 Td (12345678) Tj ET\n"
            "BT /F2 9 Tf 250.0 762.6 Td (9012) Tj ET\n"
            "BT /F2 9 Tf 300.0 774.3 Td () Tj ET\n"
            "BT /F2 9 Tf 360.0 774.3 Td (1, 3-5) Tj ET\n"
            "BT /F2 9 Tf 440.0 774.3 Td (2 masked) Tj ET\n");
  EXPECT_EQ(pages.y, 786.0f - (2.0f * 9.0f * 1.3f + 3.0f));
}

TEST(WriteTableRow, ARowThatDoesNotFitMovesWholeToANewPage) {
  LogPages pages;
  pages.y = 80;  // room for one line (14.7) but not for two (26.4)
  write_table_row(pages, {"short", "123456789012", "", "", ""}, false);
  ASSERT_EQ(pages.pages.size(), 2u);
  EXPECT_EQ(pages.pages[0], "");
  EXPECT_THAT(baselines(pages.pages[1]),
              ElementsAre("774.3", "774.3", "762.6", "774.3", "774.3", "774.3"));
}

// The page-number cell of a file found on many pages: one number per line in column 4.
std::string many_pages(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += (i ? " " : "") + std::to_string(1000000 + 2 * i);
  return text;
}

TEST(WriteTableRow, ARowOfAWholePageFitsOnAFreshPage) {
  LogPages pages;
  pages.y = 500;
  write_table_row(pages, {"Type", "", "", many_pages(62), ""}, false);
  ASSERT_EQ(pages.pages.size(), 2u);
  EXPECT_EQ(baselines(pages.pages[1]).size(), 5u + 61u);
  EXPECT_GE(pages.y, kMargin);
}

TEST(WriteTableRow, ARowTallerThanAPageContinuesOnTheFollowingPages) {
  struct Case {
    float start_y;
    std::size_t lines;
    std::vector<std::size_t> lines_per_page;  // of column 4, page by page
  } cases[] = {
      // On a fresh page the row starts right there: no empty page is left behind.
      {kTopY, 63, {62, 1}},
      {kTopY, 130, {62, 62, 6}},
      // On a page already in use it starts on a new page, like any row that does not fit.
      {400, 63, {0, 62, 1}},
  };
  for (const auto& c : cases) {
    LogPages pages;
    pages.y = c.start_y;
    write_table_row(pages, {"Type", "9", "", many_pages(c.lines), "1 as its type"}, false);
    ASSERT_EQ(pages.pages.size(), c.lines_per_page.size()) << c.lines;
    std::size_t total = 0;
    for (std::size_t p = 0; p < pages.pages.size(); ++p) {
      const auto ys = baselines(pages.pages[p]);
      std::size_t column4 = 0;
      for (std::size_t pos = 0; (pos = pages.pages[p].find("Tf 360.0 ", pos)) != std::string::npos;
           ++pos) {
        ++column4;
      }
      EXPECT_EQ(column4, c.lines_per_page[p]) << c.lines << " page " << p;
      for (const auto& y : ys) EXPECT_GE(std::stof(y), kMargin) << c.lines << " page " << p;
      if (!ys.empty()) {
        EXPECT_EQ(ys.front(), "774.3");
      }
      total += column4;
    }
    EXPECT_EQ(total, c.lines);
    // The other columns' single lines sit at the top of the row's first page.
    const auto& first = pages.pages[c.start_y == kTopY ? 0 : 1];
    EXPECT_NE(first.find("BT /F1 9 Tf 56.0 774.3 Td (Type) Tj ET\n"), std::string::npos);
    EXPECT_NE(first.find("BT /F1 9 Tf 440.0 774.3 Td (1 as its type) Tj ET\n"), std::string::npos);
    const std::size_t last = c.lines_per_page.back();
    EXPECT_EQ(pages.y, kTopY - (static_cast<float>(last) * 9.0f * 1.3f + 3.0f));
  }
}

}  // namespace
}  // namespace qlx::report
