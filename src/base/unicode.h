// Text helpers over UTF-8 byte strings: the system keeps all text and paths as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qlx {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without leading and trailing White_Space characters. Invalid input is returned as is.
std::string_view trim_white_space(std::string_view text);

// The number of Unicode scalar values; invalid bytes count one each.
std::size_t count_scalar_values(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that ends at a character boundary.
std::string_view truncate_utf8_bytes(std::string_view text, std::size_t max_bytes);

// Decodes one scalar value at `pos`, advancing it. Invalid bytes decode as U+FFFD, one byte each.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

// The text with every invalid byte replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace qlx
