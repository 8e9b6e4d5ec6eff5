/*
 * Checks the UTF-8 helpers on characters of one to four bytes, and on malformed sequences.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace qlx {
namespace {

TEST(Utf8, Validation) {
  struct Case {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"é日本\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE6\x97", false},          // cut short
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, TrimCountAndTruncate) {
  // The ideographic and no-break spaces take several bytes each and are trimmed at the ends; the
  // inner space stays.
  EXPECT_EQ(trim_white_space("\u3000 a b\u00A0\t"), "a b");
  EXPECT_EQ(trim_white_space("  "), "");
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
  EXPECT_EQ(count_scalar_values("aé日\xF0\x9F\x98\x80"), 4u);
  // é takes two bytes, so a limit of 2 would split it and only "a" is kept.
  EXPECT_EQ(truncate_utf8_bytes("aé", 2), "a");
  EXPECT_EQ(truncate_utf8_bytes("aé", 3), "aé");
  std::string s;
  append_utf8(s, U'\U0001F600');
  std::size_t pos = 0;
  EXPECT_EQ(decode_utf8(s, pos), U'\U0001F600');
  // Decoding moves pos past the whole four-byte character.
  EXPECT_EQ(pos, 4u);
}

}  // namespace
}  // namespace qlx
