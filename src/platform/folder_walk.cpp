/*
 * Walks a folder tree depth first for a caller's visitor. `walk_folder` checks the starting folder
 * and seeds the list of open folders; `walk` lists one folder, sorts the names, reports each entry
 * and calls itself for a folder the visitor accepts. The list grows and shrinks with the
 * recursion, which is how a link back to an ancestor is caught.
 */
#include "platform/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "natord/natord.h"

namespace qlx::platform {
namespace {

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// `open` holds the folders from the walked one down to the current one: a link to any of them
// is a loop.
void walk(const std::filesystem::path& folder, int depth, std::vector<FolderId>& open,
          const WalkVisitor& visit) {
  std::vector<std::filesystem::path> names;
  {
    // Closed at the end of this block, before any recursion, so a deep tree does not hold one
    // descriptor per level.
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
      visit(WalkEntry{folder, depth, false, false, true});
      return;
    }
    while (dirent* d = ::readdir(dir.get())) {
      const std::string_view name = d->d_name;
      if (name != "." && name != "..") names.emplace_back(folder / d->d_name);
    }
  }
  // Linux file systems list a folder in hash order; people expect a listing by name.
  sort_by_name_then_path(std::span(names), [](const auto& p) { return p; });
  for (auto& path : names) {
    WalkEntry entry;
    entry.path = std::move(path);
    entry.depth = depth;
    struct stat st {};
    if (::stat(entry.path.c_str(), &st) != 0) {
      entry.error = true;
      visit(entry);
      continue;
    }
    entry.is_folder = S_ISDIR(st.st_mode);
    entry.is_regular_file = S_ISREG(st.st_mode);
    if (entry.is_folder) {
      const FolderId id{st.st_dev, st.st_ino};
      // Only ancestors are compared: two links to one folder side by side are both walked, as the
      // first was popped again.
      for (const FolderId& o : open) {
        if (o == id) {
          entry.error = true;
          break;
        }
      }
      if (entry.error) {
        visit(entry);
        continue;
      }
      if (visit(entry)) {
        open.push_back(id);
        walk(entry.path, depth + 1, open, visit);
        open.pop_back();
      }
      continue;
    }
    visit(entry);
  }
}

}  // namespace

void walk_folder(const std::filesystem::path& folder, const WalkVisitor& visit) {
  struct stat st {};
  // A start that is missing or not a folder gives no visit at all, not even an error entry.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::vector<FolderId> open{{st.st_dev, st.st_ino}};
  walk(folder, 1, open, visit);
}

}  // namespace qlx::platform
