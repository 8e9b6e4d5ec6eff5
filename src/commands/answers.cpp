#include "commands/answers.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace qlx::commands {
namespace {

// One list serves every record: where two records share a key ("text" of a restore and of its
// pieces), the key sits between the keys of both that come before and after it.
constexpr std::array<std::string_view, 28> kKeyOrder = {
    // MatterSummary
    "id", "name", "created", "lastUsed", "kinds", "files",
    // RestoreResult, RestorePiece
    "matter", "pieces", "type", "text", "code", "restored", "unknown",
    // RuntimeInfo
    "ok", "root", "error", "ocrmypdf", "tesseract", "languages", "supportsSuspend",
    // name_model_status, UsageStatus
    "installed", "downloading", "sizeBytes", "available", "enabled",
    // UpdateInfo
    "version", "currentVersion", "notes"};

std::size_t rank(std::string_view key) {
  const auto* it = std::find(kKeyOrder.begin(), kKeyOrder.end(), key);
  return static_cast<std::size_t>(it - kKeyOrder.begin());
}

void write(JsonWriter& w, const Json& value) {
  if (value.is_object()) {
    std::vector<const std::string*> keys;
    for (const auto& [key, member] : value.items()) keys.push_back(&key);
    std::stable_sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) {
      return rank(*a) < rank(*b);
    });
    w.begin_object();
    for (const std::string* key : keys) {
      w.key(*key);
      write(w, value.at(*key));
    }
    w.end_object();
  } else if (value.is_array()) {
    w.begin_array();
    for (const Json& item : value) write(w, item);
    w.end_array();
  } else {
    w.value(value);
  }
}

}  // namespace

Result<std::string> ordered_json(const Json& value) {
  JsonWriter w;
  write(w, value);
  if (!w.ok()) return fail("An answer holds text that is not valid UTF-8");
  return w.take();
}

}  // namespace qlx::commands
