/*
 * Wraps OpenSSL's random generator and turns bytes into hexadecimal text.
 */
#include "round_trip/crypto.h"

#include <openssl/rand.h>

#include <limits>

namespace qlx {

bool fill_random_bytes(std::span<unsigned char> out) {
  // RAND_bytes takes its count as an int, so a longer span is refused before the cast.
  if (out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: 0x4F gives "4f".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace qlx
