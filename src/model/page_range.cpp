/*
 * Turns typed text into page ranges in three layers: the text is cut at commas and semicolons,
 * each non-empty piece becomes a parity or a span, and each side of a span is read as a bound. An
 * error returns at once through the layers, so the message quotes the first bad piece as it was
 * typed, before its dashes are rewritten.
 */
#include "model/page_range.h"

#include <string>

#include "base/unicode.h"

namespace qlx {
namespace {

constexpr std::string_view kEnDash = "\u2013";
constexpr std::string_view kEmDash = "\u2014";

std::string quoted(std::string_view piece) {
  std::string out = "\u201C";
  out += piece;
  out += "\u201D";
  return out;
}

Error not_a_range(std::string_view piece) {
  return fail(quoted(piece) + " isn't a page range");
}

// `lower` must already be in lower case, since only `text` is folded.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is not scanned again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

Result<PageRange> parse_piece(std::string_view piece) {
  if (equals_ascii_lower(piece, "even")) return PageRange::parity(PageRange::Kind::even);
  if (equals_ascii_lower(piece, "odd")) return PageRange::parity(PageRange::Kind::odd);

  std::string text(piece);
  // "3–5" and "3 to 5" both become "3-5", which leaves one separator to look for below.
  replace_all(text, kEnDash, "-");
  replace_all(text, kEmDash, "-");
  replace_all(text, " to ", "-");

  PageBound start;
  PageBound end;
  bool end_given = true;
  // Only the first hyphen splits, so "1-2-3" gives "1" and "2-3", and the second is refused as a
  // bound. An empty side means the document's edge: "-5" starts at page 1 and "11-" runs to the
  // last page.
  if (const auto dash = text.find('-'); dash != std::string::npos) {
    const std::string_view before = trim_white_space(std::string_view(text).substr(0, dash));
    const std::string_view after = trim_white_space(std::string_view(text).substr(dash + 1));
    if (before.empty()) {
      start = PageBound::page_number(1);
    } else {
      auto bound = parse_range_bound(before, piece);
      if (!bound) return bound.take_error();
      start = *bound;
    }
    if (after.empty()) {
      end = PageBound::last_page();
      end_given = false;
    } else {
      auto bound = parse_range_bound(after, piece);
      if (!bound) return bound.take_error();
      end = *bound;
    }
  } else {
    auto bound = parse_range_bound(text, piece);
    if (!bound) return bound.take_error();
    start = end = *bound;
  }

  // A span that ends at the last page cannot be judged without the document, so it passes.
  // "last-3" is refused, and "5-3" is refused with the hint "3-5".
  if (end_given && !end.last) {
    if (start.last) return fail(quoted(piece) + " is backwards");
    if (end.page < start.page) {
      return fail(quoted(piece) + " is backwards (try " + std::to_string(end.page) + "-" +
                  std::to_string(start.page) + ")");
    }
  }
  return PageRange::span(start, end);
}

}  // namespace

Result<PageBound> parse_range_bound(std::string_view bound, std::string_view piece) {
  bound = trim_white_space(bound);
  if (equals_ascii_lower(bound, "end") || equals_ascii_lower(bound, "last")) {
    return PageBound::last_page();
  }
  std::string_view digits = bound;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return not_a_range(piece);
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return not_a_range(piece);
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the next multiplication far inside 64 bits, however long the
    // input is.
    if (value > UINT32_MAX) return not_a_range(piece);
  }
  if (value == 0) return fail(quoted(piece) + ": pages start at 1");
  return PageBound::page_number(static_cast<std::uint32_t>(value));
}

Result<std::vector<PageRange>> parse_page_ranges(std::string_view text) {
  std::vector<PageRange> ranges;
  while (true) {
    const auto cut = text.find_first_of(",;");
    const std::string_view piece = trim_white_space(text.substr(0, cut));
    // Empty pieces are skipped, so "1-3,,5;" gives two ranges, while text of separators alone ends
    // at the message below.
    if (!piece.empty()) {
      auto range = parse_piece(piece);
      if (!range) return range.take_error();
      ranges.push_back(*range);
    }
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  if (ranges.empty()) return fail("Enter at least one page range, e.g. 1-3, 4-");
  return ranges;
}

}  // namespace qlx
