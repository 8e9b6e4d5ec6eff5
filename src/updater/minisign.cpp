/*
 * Checks a file against a minisign signature and one public key, using OpenSSL for the
 * cryptography. `verify_minisign` decodes the key and the signature text, compares lengths and key
 * ids, then verifies two Ed25519 signatures: one over the file or its digest, and one over the
 * first signature joined with the trusted comment. Lengths are tested before any fixed offset is
 * read, and each failure returns at once, so success is reached only at the very end.
 */
#include "updater/minisign.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qlx::updater {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Strict apart from trailing carriage returns and spaces: empty text, or a length that is not a
// multiple of 4, gives nothing. 100 characters ending in one "=" decode to 75 bytes, cut to 74.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t length = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.ends_with("==")) {
    length -= 2;
  } else if (text.ends_with("=")) {
    length -= 1;
  }
  out.resize(length);
  return out;
}

// The views point into `text`, which must outlive them. Blank lines are kept, since callers go by
// line position, but a final newline adds no extra line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Reads exactly 32 bytes of `key` and 64 of `signature`, so callers must have checked both
// lengths. A failed setup counts as an invalid signature.
bool ed25519_valid(const unsigned char* key, const unsigned char* signature,
                   const unsigned char* message, std::size_t length) {
  std::unique_ptr<EVP_PKEY, KeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32));
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL requires null here and a
  // single call over the whole message.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature, 64, message, length) == 1;
}

std::optional<std::array<unsigned char, 64>> blake2b512(std::string_view data) {
  std::array<unsigned char, 64> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) !=
          1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

// The key line of a public key: the text itself, or the first line of a .pub file that is not
// its comment.
std::string_view key_line(std::string_view public_key) {
  for (std::string_view line : lines_of(public_key)) {
    if (!line.empty() && !line.starts_with("untrusted comment:")) return line;
  }
  return {};
}

}  // namespace

Status verify_minisign(std::string_view data, std::string_view signature,
                       std::string_view public_key) {
  const auto key = base64_decode(key_line(public_key));
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key itself.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return fail("The update key of this build is not a minisign public key");
  }
  const auto lines = lines_of(signature);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail("The update's signature is not in the minisign form");
  }
  const auto sig = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is a bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return fail("The update's signature is not in the minisign form");
  }
  // Comparing key ids only gives a clearer message for a wrong key; the proof is the signature
  // check below.
  if (!std::equal(sig->begin() + 2, sig->begin() + 10, key->begin() + 2)) {
    return fail("The update was signed with another key");
  }
  const unsigned char* public_bytes = key->data() + 10;
  const unsigned char* sig_bytes = sig->data() + 10;

  bool valid = false;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    valid = ed25519_valid(public_bytes, sig_bytes,
                          reinterpret_cast<const unsigned char*>(data.data()), data.size());
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    const auto digest = blake2b512(data);
    valid = digest && ed25519_valid(public_bytes, sig_bytes, digest->data(), digest->size());
  } else {
    return fail("The update's signature uses an unknown algorithm");
  }
  if (!valid) return fail("The update's signature does not match the file");

  // The trusted comment is signed together with the signature, so neither can be swapped.
  std::string signed_comment(reinterpret_cast<const char*>(sig_bytes), 64);
  // Only the text after the prefix is signed, so the prefix has to be left out for the bytes to
  // match.
  signed_comment += lines[2].substr(kTrustedPrefix.size());
  if (!ed25519_valid(public_bytes, global->data(),
                     reinterpret_cast<const unsigned char*>(signed_comment.data()),
                     signed_comment.size())) {
    return fail("The update's signature does not match the file");
  }
  return {};
}

}  // namespace qlx::updater
