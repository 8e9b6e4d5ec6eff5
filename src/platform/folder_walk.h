// A recursive, depth-first walk of a folder that follows links, taking each folder's entries in
// natural name order (page2.pdf before page10.pdf). A link that leads back into a folder being
// walked is reported as an error instead of being entered again.
#pragma once

#include <filesystem>
#include <functional>

namespace qlx::platform {

struct WalkEntry {
  std::filesystem::path path;  // the folder as given, joined with the path below it
  int depth = 1;               // 1 for the folder's own entries
  bool is_folder = false;      // after following links
  bool is_regular_file = false;
  bool error = false;  // unreadable folder, broken link or link loop
};

// What the visitor answers for a folder entry: whether to walk into it.
using WalkVisitor = std::function<bool(const WalkEntry&)>;

void walk_folder(const std::filesystem::path& folder, const WalkVisitor& visit);

}  // namespace qlx::platform
