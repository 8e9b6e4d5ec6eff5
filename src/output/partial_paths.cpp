#include "output/partial_paths.h"

#include <string_view>

#include "base/unicode.h"
#include "output/paths.h"

namespace qlx {
namespace {

constexpr std::string_view kHiddenAffix = ".qlx-partial.original";

}  // namespace

std::vector<std::filesystem::path> partial_paths(const OutputPlan& plan) {
  std::vector<std::filesystem::path> paths;
  if (plan.partial_folder) {
    paths.push_back(*plan.partial_folder);
  } else {
    for (const auto& entry : plan.entries) paths.push_back(entry.partial_path);
  }
  if (plan.scratch) paths.push_back(*plan.scratch);
  if (plan.replace) {
    for (const auto& entry : plan.entries) {
      paths.push_back(hidden_original_path(entry.final_path.string()));
    }
  }
  return paths;
}

std::optional<std::string> replaced_by_hidden(const OutputPlan& plan, const std::string& path) {
  if (!plan.replace) return std::nullopt;
  for (const auto& entry : plan.entries) {
    if (hidden_original_path(entry.final_path.string()) == path) return entry.final_path.string();
  }
  return std::nullopt;
}

std::string hidden_original_path(const std::string& original) {
  const std::string name(
      truncate_utf8_bytes(file_name_of(original), kMaxFileNameBytes - 1 - kHiddenAffix.size()));
  return join_path(parent_of(original), "." + name + std::string(kHiddenAffix));
}

std::optional<std::string> original_of_hidden(const std::string& hidden) {
  const std::string name = file_name_of(hidden);
  if (name.size() <= 1 + kHiddenAffix.size() || name.front() != '.' ||
      !name.ends_with(kHiddenAffix)) {
    return std::nullopt;
  }
  return join_path(parent_of(hidden), name.substr(1, name.size() - 1 - kHiddenAffix.size()));
}

void settle_hidden_original(platform::FileSystem& fs, const std::string& hidden,
                            const std::string& original) {
  // The system reads a name only up to a NUL byte, so such a path would name another file.
  if (hidden.find('\0') != std::string::npos || original.find('\0') != std::string::npos) return;
  auto kept = fs.lstat(hidden);
  // What cannot be looked at might be the only copy of the original: it stays.
  if (!kept || kept->type == platform::FileType::none) return;
  if (kept->type == platform::FileType::file) {
    auto there = fs.lstat(original);
    if (!there) return;  // unknown whether the original's path is free: keep both as they are
    if (there->type == platform::FileType::none) {
      (void)fs.rename(hidden, original);
      return;
    }
  }
  (void)fs.remove_tree(hidden);
}

}  // namespace qlx
