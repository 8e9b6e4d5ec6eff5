/*
 * Measures, wraps and places text on fixed-size pages, appending it to their PDF content streams.
 * wrap_words cuts a text into lines by estimated widths, write_paragraph and write_table_row give
 * the lines positions, and emit_text_op escapes and writes each one. They share a LogPages whose y
 * falls from kTopY towards kMargin; a writer that finds too little room calls new_page, which
 * resets it. Callers may lower y between calls to leave a gap, since the next writer checks the
 * room again.
 */
#include "report/log_layout.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/unicode.h"

namespace qlx::report {
namespace {

constexpr float kRowSize = 9.0f;
constexpr float kRowLineFactor = 1.3f;
constexpr float kRowTail = 3.0f;

struct Column {
  float x;
  float width;
};
// Each column ends 8 points before the next begins, as in 56 + 186 = 242 against 250, so full
// cells do not touch. The last ends at 531, inside the 539 where paragraphs stop.
constexpr std::array<Column, 5> kColumns{{
    {56.0f, 186.0f},
    {250.0f, 42.0f},
    {300.0f, 52.0f},
    {360.0f, 72.0f},
    {440.0f, 91.0f},
}};

// Advance widths in thousandths of the font size, per ASCII character; everything else is 722.
// They are a rough class table, not the fonts' real metrics; the log's line breaks follow them.
struct WidthClass {
  std::string_view chars;
  float regular;
  float bold_base;  // what the bold width is 1.04 times
};
constexpr std::array<WidthClass, 6> kWidthClasses{{
    {" !',.:;|ijl", 278.0f, 278.0f},
    {"()-/[]Ift", 333.0f, 333.0f},
    {"r", 333.0f, 389.0f},
    {"Mm", 833.0f, 833.0f},
    {"Ww", 944.0f, 944.0f},
    {"0123456789abcdeghknopqsuvxyz", 556.0f, 556.0f},
}};
constexpr float kOtherWidth = 722.0f;

struct AsciiWidths {
  std::array<float, 128> regular{};
  std::array<float, 128> bold{};
};

// Bold is the base width × 1.04 rounded to 32 bits (346.32 is held as 346.3199768...).
AsciiWidths make_ascii_widths() {
  AsciiWidths w;
  // Fill first, then overwrite: characters that no class names, such as A or &, keep the fallback
  // width.
  w.regular.fill(kOtherWidth);
  w.bold.fill(kOtherWidth * 1.04f);
  for (const auto& cls : kWidthClasses) {
    for (const char c : cls.chars) {
      w.regular[static_cast<unsigned char>(c)] = cls.regular;
      w.bold[static_cast<unsigned char>(c)] = cls.bold_base * 1.04f;
    }
  }
  return w;
}

float advance(char32_t c, bool bold) {
  static const AsciiWidths widths = make_ascii_widths();
  if (c >= 128) return bold ? kOtherWidth * 1.04f : kOtherWidth;
  return bold ? widths.bold[c] : widths.regular[c];
}

// The running sum of advances behind text_width, so that a line can grow one piece at a time
// and still measure exactly as text_width would measure the whole line.
struct Measure {
  // Negative zero is the exact identity of floating-point addition, so the start value leaves no
  // trace in the sum.
  float sum = -0.0f;
  void add(std::string_view text, bool bold) {
    std::size_t pos = 0;
    while (pos < text.size()) sum += advance(decode_utf8(text, pos), bold);
  }
  // "Page" in regular at 9 points: (722 + 556 + 556 + 556) × 9 / 1000 = 21.51 points.
  float width(float size) const { return size * sum / 1000.0f; }
};

std::string format_size(float size) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, size).ptr;
  return std::string(buf, end);
}

// The 32-bit height of a row of n lines; the order of the operations is part of the layout.
float row_height(std::size_t n) {
  // One line takes 9 × 1.3 + 3 = 14.7 points, two take 26.4: the tail counts once per row, not
  // once per line.
  return static_cast<float>(n) * kRowSize * kRowLineFactor + kRowTail;
}

float row_baseline(std::size_t k, float top) {
  // k counts from 0, so the first line sits a full 11.7 points below top: 786 gives 774.3.
  return (static_cast<float>(k) + 1.0f) * -kRowSize * kRowLineFactor + top;
}

// A row taller than a whole fresh page: started on a page of its own (the current one when it is
// still fresh), its lines continue on the following pages instead of running off the bottom.
void write_tall_row(LogPages& pages, const std::array<std::vector<std::string>, 5>& lines,
                    std::size_t n, bool bold) {
  if (pages.y != kTopY) new_page(pages);
  float top = pages.y;
  std::size_t on_page = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // Asks whether one more line, tail included, still fits. From 786, 62 lines end at 57.6; a
    // 63rd would reach 45.9, so it opens the next page.
    if (top - row_height(on_page + 1) < kMargin) {
      new_page(pages);
      top = pages.y;
      on_page = 0;
    }
    const float baseline = row_baseline(on_page, top);
    for (std::size_t col = 0; col < kColumns.size(); ++col) {
      if (k < lines[col].size()) {
        emit_text_op(pages, kColumns[col].x, baseline, kRowSize, bold, lines[col][k]);
      }
    }
    ++on_page;
  }
  pages.y = top - row_height(on_page);
}

}  // namespace

float text_width(std::string_view text, float size, bool bold) {
  Measure m;
  m.add(text, bold);
  return m.width(size);
}

// Greedy: a word joins the current line if the sum still fits, else it starts a new one, and only
// a word too wide for a whole line is cut between characters. Leading spaces vanish because no
// space is added to an empty line; repeated spaces inside a line are kept, as each yields an empty
// word.
std::vector<std::string> wrap_words(std::string_view text, float width, float size, bool bold) {
  std::vector<std::string> lines;
  std::string current;
  Measure current_width;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = text.find(' ', start);
    const std::string_view word = text.substr(
        start, space == std::string_view::npos ? std::string_view::npos : space - start);

    std::string candidate = current;
    Measure candidate_width = current_width;
    if (!current.empty()) {
      candidate += ' ';
      candidate_width.add(" ", bold);
    }
    candidate += word;
    candidate_width.add(word, bold);

    if (candidate_width.width(size) <= width) {
      current = std::move(candidate);
      current_width = candidate_width;
    } else {
      // The old line is closed as it is, even if some characters of the overflowing word would
      // still fit on it.
      if (!current.empty()) lines.push_back(std::move(current));
      std::string buffer;
      Measure buffer_width;
      std::size_t pos = 0;
      while (pos < word.size()) {
        const std::size_t char_start = pos;
        const char32_t c = decode_utf8(word, pos);
        Measure grown = buffer_width;
        grown.sum += advance(c, bold);
        // The emptiness test lets a character wider than the whole width take a line by itself,
        // with no empty line pushed before it.
        if (grown.width(size) > width && !buffer.empty()) {
          lines.push_back(std::move(buffer));
          buffer.clear();
          grown = Measure{};
          grown.sum += advance(c, bold);
        }
        buffer.append(word.substr(char_start, pos - char_start));
        buffer_width = grown;
      }
      current = std::move(buffer);
      current_width = buffer_width;
    }

    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  // An empty text still gives one empty line; an empty remainder after other lines is dropped.
  if (!(current.empty() && !lines.empty())) lines.push_back(std::move(current));
  return lines;
}

std::string escape_pdf_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = decode_utf8(text, pos);
    unsigned code = 0;  // a WinAnsi byte written as an octal escape
    if (c == U'(' || c == U')' || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
      continue;
    }
    if (c >= 0xA0 && c <= 0xFF) {
      code = static_cast<unsigned>(c);
    } else {
      // The octal literals hold the digits that get printed: 0226 for an en dash comes out as \226
      // in the string.
      switch (c) {
        case U'\u2013':
          code = 0226;
          break;
        case U'\u2014':
          code = 0227;
          break;
        case U'\u2018':
          code = 0221;
          break;
        case U'\u2019':
          code = 0222;
          break;
        case U'\u201C':
          code = 0223;
          break;
        case U'\u201D':
          code = 0224;
          break;
        case U'\u2022':
          code = 0267;
          break;  // the middle dot stands in for the bullet
        case U'\u2026':
          code = 0205;
          break;
        default:
          break;
      }
    }
    if (code == 0) {
      out += '?';
      continue;
    }
    char buf[8];
    // Always three digits, because a PDF reader takes up to three: a shorter escape would swallow
    // a digit that follows it in the text.
    std::snprintf(buf, sizeof buf, "\\%03o", code);
    out += buf;
  }
  return out;
}

std::string format_one_decimal(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
  return buf;
}

void new_page(LogPages& pages) {
  pages.pages.emplace_back();
  pages.y = kTopY;
}

void emit_text_op(LogPages& pages, float x, float y, float size, bool bold, std::string_view text) {
  // Needs at least one page, which a new LogPages has. BT resets the text position, so x and y are
  // page coordinates and no operation depends on the one before.
  std::string& page = pages.pages.back();
  page += "BT /";
  page += bold ? "F2" : "F1";
  page += ' ';
  page += format_size(size);
  page += " Tf ";
  page += format_one_decimal(x);
  page += ' ';
  page += format_one_decimal(y);
  page += " Td (";
  page += escape_pdf_text(text);
  page += ") Tj ET\n";
}

void write_paragraph(LogPages& pages, float size, bool bold, std::string_view text) {
  const float lead = size * 1.35f;
  for (const auto& line : wrap_words(text, kWrapWidth, size, bold)) {
    if (pages.y - lead < kMargin) new_page(pages);
    pages.y = pages.y - lead;
    emit_text_op(pages, kMargin, pages.y, size, bold, line);
  }
}

void write_table_row(LogPages& pages, const std::array<std::string, 5>& cells, bool bold) {
  std::array<std::vector<std::string>, 5> lines;
  std::size_t n = 1;
  for (std::size_t col = 0; col < kColumns.size(); ++col) {
    lines[col] = wrap_words(cells[col], kColumns[col].width, kRowSize, bold);
    n = std::max(n, lines[col].size());
  }
  const float height = row_height(n);
  // More than 62 lines: a fresh page would not hold the row either, so this test must come before
  // the ordinary page break below.
  if (kTopY - height < kMargin) {
    write_tall_row(pages, lines, n, bold);
    return;
  }
  if (pages.y - height < kMargin) new_page(pages);
  const float top = pages.y;
  for (std::size_t col = 0; col < kColumns.size(); ++col) {
    for (std::size_t k = 0; k < lines[col].size(); ++k) {
      emit_text_op(pages, kColumns[col].x, row_baseline(k, top), kRowSize, bold, lines[col][k]);
    }
  }
  pages.y = top - height;
}

}  // namespace qlx::report
