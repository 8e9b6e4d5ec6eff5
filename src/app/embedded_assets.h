// The front end built into the program: the page, its one script and its one stylesheet, stored
// Brotli-compressed in a table the build generates from the built page.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qlx {

struct EmbeddedAsset {
  std::string_view path;          // as the page asks for it: "/index.html", "/assets/app-<hash>.js"
  std::string_view content_type;  // with its charset
  std::span<const unsigned char> compressed;  // Brotli
  std::size_t size;                           // bytes once decompressed
};

// The asset served at `path`, or nullptr: any path that is not in the table is not found.
const EmbeddedAsset* find_asset(std::string_view path);

// Every asset of the table, in the order the build listed them (the page first).
std::span<const EmbeddedAsset> embedded_assets();

// The asset's bytes as the web view must receive them.
Result<std::string> asset_content(const EmbeddedAsset& asset);

}  // namespace qlx
