// The front end's files, compiled into the program: the page is served from them, never from the
// disk, so what the window shows is always what was built. The table is generated at build time
// from ui/dist (the built front end) when it exists, else from the minimal page in ui/minimal.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qlx::app {

struct EmbeddedAsset {
  std::string_view path;          // below the page's root, without a leading "/": "index.html"
  std::string_view content_type;  // "text/html; charset=utf-8"
  std::string_view bytes;
};

// The asset at `path` ("/" and "" mean "index.html"; one leading "/" is ignored), or null.
const EmbeddedAsset* find_asset(std::string_view path);

std::span<const EmbeddedAsset> embedded_assets();

}  // namespace qlx::app
