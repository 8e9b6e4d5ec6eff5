/*
 * Unpacks a built-in file into a string sized beforehand from the table, and fails unless the
 * decoder fills it exactly.
 */
#include "app/embedded_assets.h"

#include <brotli/decode.h>

namespace qlx {

Result<std::string> asset_content(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the room in `out` and comes back as the bytes decoded.
  std::size_t written = out.size();
  const BrotliDecoderResult r =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &written,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size) {
    return fail("The built-in page is damaged: " + std::string(asset.path));
  }
  return out;
}

}  // namespace qlx
