// The page ranges of the split tool's "ranges" mode: the text the user typed ("1-3, 4-10, 11-",
// "odd") read into a list of ranges, or one message saying what is wrong with it. Nothing here
// knows the document: a range past its last page is the split worker's concern.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qlx {

// A page number (pages count from 1) or the last page of the document.
struct PageBound {
  bool last = false;
  std::uint32_t page = 0;  // meaningful only when `last` is false

  static PageBound page_number(std::uint32_t n) { return PageBound{false, n}; }
  static PageBound last_page() { return PageBound{true, 0}; }
  bool operator==(const PageBound&) const = default;
};

// A span from `start` to `end` (both included), or every odd or every even page.
struct PageRange {
  enum class Kind { span, odd, even };
  Kind kind = Kind::span;
  PageBound start;
  PageBound end;

  static PageRange span(PageBound from, PageBound to) { return PageRange{Kind::span, from, to}; }
  static PageRange parity(Kind odd_or_even) { return PageRange{odd_or_even, {}, {}}; }
  bool operator==(const PageRange&) const = default;
};

// One or more ranges in the order of the text (repeats and overlaps kept), or the message about
// the first piece that does not read.
Result<std::vector<PageRange>> parse_page_ranges(std::string_view text);

// One bound ("7", "+7", "007", "last", "END"); `piece` is the trimmed piece as typed, quoted in
// the message.
Result<PageBound> parse_range_bound(std::string_view bound, std::string_view piece);

}  // namespace qlx
