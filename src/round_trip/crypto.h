// Cryptographic helpers the matters share.
#pragma once

#include <span>
#include <string>

namespace qlx {

// Fills the bytes from the system's cryptographic random source; false when it fails.
bool fill_random_bytes(std::span<unsigned char> out);

// Lowercase hexadecimal digits, two per byte.
std::string hex_lower(std::span<const unsigned char> bytes);

}  // namespace qlx
