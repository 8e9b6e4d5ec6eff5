/*
 * Finds a page file by scanning the generated table in order, once the path is in the table's
 * form.
 */
#include "app/assets.h"

namespace qlx::app {

// Defined by the generated table.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

std::span<const EmbeddedAsset> embedded_assets() {
  return {kEmbeddedAssets, kEmbeddedAssetCount};
}

const EmbeddedAsset* find_asset(std::string_view path) {
  // One slash only: "//a.js" becomes "/a.js", which matches no path stored without a leading
  // slash.
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const auto& asset : embedded_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace qlx::app
