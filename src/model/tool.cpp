/*
 * Maps a tool's name to its key; the index found is the enum value.
 */
#include "model/tool.h"

#include "base/json.h"

namespace qlx {

Result<ToolKey> tool_key_from_str(std::string_view text) {
  auto index = enum_index_from_str(text, "tool", kToolKeyNames);
  if (!index) return index.take_error();
  return static_cast<ToolKey>(*index);
}

}  // namespace qlx
