/*
 * Picks the hooks for a tool key, handing the services only to the tools that take them.
 */
#include "tools/tool_hooks_for.h"

#include "tools/compress/compress_hooks.h"
#include "tools/extract/extract_hooks.h"
#include "tools/merge/merge_hooks.h"
#include "tools/ocr/ocr_hooks.h"
#include "tools/split/split_hooks.h"

namespace qlx {

std::unique_ptr<const ToolHooks> tool_hooks(ToolKey tool, const ToolServices& services) {
  // There is no default case, so a key without a case of its own reaches the null return below.
  switch (tool) {
    case ToolKey::compress:
      return compress_hooks();
    case ToolKey::ocr:
      return ocr_hooks(services);
    case ToolKey::split:
      return split_hooks();
    case ToolKey::extract:
      return extract_hooks(services);
    case ToolKey::merge:
      return merge_hooks();
  }
  return nullptr;
}

}  // namespace qlx
