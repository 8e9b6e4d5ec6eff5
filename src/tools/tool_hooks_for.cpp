#include "tools/tool_hooks_for.h"

#include "tools/compress/compress_hooks.h"

namespace qlx {

std::unique_ptr<const ToolHooks> tool_hooks(ToolKey tool) {
  switch (tool) {
    case ToolKey::compress:
      return compress_hooks();
    case ToolKey::ocr:
    case ToolKey::merge:
    case ToolKey::split:
    case ToolKey::extract:
      return nullptr;
  }
  return nullptr;
}

}  // namespace qlx
