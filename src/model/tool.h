// The tool key: names each engine, its queue file, its events and its usage events.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace qlx {

enum class ToolKey : unsigned char { ocr, merge, split, compress, extract };

inline constexpr std::array<std::string_view, 5> kToolKeyNames = {"ocr", "merge", "split",
                                                                  "compress", "extract"};

// The order in which the engines are restored at start-up and iterated afterwards.
inline constexpr std::array<ToolKey, 5> kEngineOrder = {
    ToolKey::ocr, ToolKey::extract, ToolKey::compress, ToolKey::split, ToolKey::merge};

constexpr std::string_view tool_key_name(ToolKey tool) {
  return kToolKeyNames[static_cast<std::size_t>(tool)];
}

// Exact, case-sensitive match against the five names.
Result<ToolKey> tool_key_from_str(std::string_view text);

}  // namespace qlx
