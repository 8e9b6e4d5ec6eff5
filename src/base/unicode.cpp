/*
 * Checks, decodes, encodes and trims UTF-8 held in byte strings. One helper, sequence_length,
 * decides what counts as well formed, and both the validity check and the decoder rely on it, so
 * they agree on every byte. The decoder always moves forward by at least one byte, which is why
 * the loops built on it end even on damaged input. Functions that return a view point into the
 * caller's text, which must outlive the result.
 */
#include "base/unicode.h"

namespace qlx {
namespace {

// Length of a well-formed sequence starting at `pos`, or 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
  // `pos` must lie inside the text; this read is not checked.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  // Only the second byte ever has a narrower range than 80 to BF. E0 80 80, for instance, fails
  // because its second byte is below A0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    // Reached by stray continuation bytes, by C0 and C1, which could only start overlong forms,
    // and by F5 and above.
    return 0;
  }
  // A sequence cut off by the end of the text is not well formed.
  if (pos + len > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[pos + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t len = sequence_length(text, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const std::size_t len = sequence_length(text, pos);
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (len == 0) {
    ++pos;
    return 0xFFFD;
  }
  char32_t c;
  if (len == 1) {
    c = b0;
  } else if (len == 2) {
    c = b0 & 0x1Fu;
  } else if (len == 3) {
    c = b0 & 0x0Fu;
  } else {
    c = b0 & 0x07u;
  }
  for (std::size_t i = 1; i < len; ++i) {
    // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3Fu);
  }
  pos += len;
  return c;
}

std::string replace_invalid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // A cut-off E2 82 becomes two replacement characters, one per byte.
  for (std::size_t pos = 0; pos < text.size();) append_utf8(out, decode_utf8(text, pos));
  return out;
}

// The value is not checked, so the caller must not pass a surrogate or anything past U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  if (!is_valid_utf8(text)) return text;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_white_space(decode_utf8(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // Going forward avoids decoding backwards: `end` moves past each character that is not white
  // space, so inner spaces stay. Text of white space alone leaves `end` at `begin` and gives an
  // empty view.
  for (std::size_t pos = begin; pos < text.size();) {
    const bool space = is_unicode_white_space(decode_utf8(text, pos));
    if (!space) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) decode_utf8(text, pos);
  return n;
}

std::string_view truncate_utf8_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte dropped, and it exists because the text is longer than the limit.
  std::size_t cut = max_bytes;
  // Step back over continuation bytes so the cut lands on a character boundary.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace qlx
