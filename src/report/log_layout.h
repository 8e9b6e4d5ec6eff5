// The page flow of the redaction log: A4 pages of PDF text operations in the two standard Type1
// fonts (Helvetica as /F1, Helvetica-Bold as /F2), which no PDF has to embed. It measures, wraps
// and places text; what is written where is the redaction log's business.
//
// Every position is computed in 32-bit floating point, one operation at a time, because the
// numbers written into the content streams depend on it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::report {

// Page geometry in PDF points, origin at the bottom left.
inline constexpr float kPageWidth = 595.0f;
inline constexpr float kPageHeight = 842.0f;
// x of paragraphs and of the first table column, and the lowest baseline allowed.
inline constexpr float kMargin = 56.0f;
inline constexpr float kWrapWidth = 483.0f;
// The baseline cursor of a fresh page: its first line sits one line advance below it.
inline constexpr float kTopY = 786.0f;

struct LogPages {
  // One content stream per page in page order; the last one is the page being written.
  std::vector<std::string> pages{std::string()};
  // The baseline of the last line written on the current page, or kTopY on a fresh page.
  float y = kTopY;
};

// Estimated width in points, from a fixed table of advance widths per character class.
float text_width(std::string_view text, float size, bool bold);

// Lines of at most `width` points, broken at ASCII spaces; never empty.
std::vector<std::string> wrap_words(std::string_view text, float width, float size, bool bold);

// The bytes of a PDF literal string (without the parentheses) for a UTF-8 text, in the fonts'
// WinAnsi encoding; a character the encoding lacks becomes one question mark.
std::string escape_pdf_text(std::string_view text);

// A number with exactly one digit after the point, rounded from its exact 32-bit value.
std::string format_one_decimal(float v);

void new_page(LogPages& pages);
// One text operation on the current page; y does not move.
void emit_text_op(LogPages& pages, float x, float y, float size, bool bold, std::string_view text);
// A paragraph wrapped at the wrap width below y; y is left on its last baseline.
void write_paragraph(LogPages& pages, float size, bool bold, std::string_view text);
// One row of the five-column 9-point table below y; y is left below the row. A row that does not
// fit moves whole to a new page; only a row taller than a fresh page continues over several.
void write_table_row(LogPages& pages, const std::array<std::string, 5>& cells, bool bold);

}  // namespace qlx::report
