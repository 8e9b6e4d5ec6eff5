/*
 * Streams a file through OpenSSL's SHA-256 in blocks of 1 MiB and spells the digest in
 * hexadecimal. The context is owned by a unique_ptr, so every early return frees it.
 */
#include "platform/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/system.h"
#include "platform/unique_fd.h"

namespace qlx::platform {

Result<std::string> file_sha256_hex(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(system_error_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("The file's checksum could not be computed");
  }
  std::vector<char> block(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    // An interrupted read delivered no bytes, so repeating it neither skips nor doubles data.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error_text(errno));
    if (n == 0) break;
    // Only the n bytes just read count: after a short read the rest of the block is stale.
    if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n)) != 1) {
      return fail("The file's checksum could not be computed");
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return fail("The file's checksum could not be computed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned i = 0; i < length; ++i) {
    // High half first: a byte of 175 (0xAF) gives 175 >> 4 = 10, "a", then 175 & 15 = 15, "f".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace qlx::platform
