// The runtime manifest built into the program: which OCR engine runtime this version of the app
// downloads, by platform key, with the exact size and digest its archive must have.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qlx::runtime_download {

// The only platform key looked up.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// One manifest entry.
struct Pin {
  std::string id;   // 16 lowercase hexadecimal digits; names the runtime's folder and its files
  std::string url;  // https://…/runtime/linux-x86_64/<id>.tar.zst
  std::uint64_t size = 0;  // exact size of the archive in bytes
  std::string sha256;      // 64 lowercase hexadecimal digits

  bool operator==(const Pin&) const = default;
};

// The entry for this platform in a manifest's text: none when the manifest has no such key. A
// manifest that is not a JSON object, or an entry that does not have the form above, is refused:
// nothing is ever downloaded from a pin that names another file.
Result<std::optional<Pin>> parse_runtime_manifest(std::string_view text);

// The built-in manifest's entry, parsed once on first use. None: this build carries its own
// runtime and never downloads one.
const std::optional<Pin>& runtime_manifest();

}  // namespace qlx::runtime_download
