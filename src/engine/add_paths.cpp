/*
 * Sorts the given paths into PDF candidates in two passes. The first looks at each path, walks
 * folders and picks files by name; the second makes paths canonical, then checks their encoding
 * and the file's content and reads its size. The checks run on the canonical paths because those
 * are what a candidate carries on. Both passes add to the caller's `ignored` count, which is not
 * reset here.
 */
#include "engine/add_paths.h"

#include <sys/stat.h>

#include <system_error>

#include "base/unicode.h"
#include "engine/pdf_inputs.h"
#include "platform/folder_walk.h"

namespace qlx {
namespace {

// "/a/b/" names the folder "/a/b": a trailing separator would make its parent "/a/b" itself.
std::filesystem::path without_trailing_separator(std::filesystem::path p) {
  while (!p.empty() && p.filename().empty() && p != p.root_path()) p = p.parent_path();
  return p;
}

// "/a/b" gives "/a". A bare "b" has an empty parent and "/" is its own parent, so both give the
// folder itself.
std::filesystem::path folder_base(const std::filesystem::path& folder) {
  auto parent = folder.parent_path();
  return parent.empty() || parent == folder ? folder : parent;
}

void walk_dropped_folder(const std::filesystem::path& given, std::vector<PathCandidate>& out) {
  const auto folder = without_trailing_separator(given);
  const auto base = folder_base(folder);
  platform::walk_folder(folder, [&](const platform::WalkEntry& entry) {
    if (entry.error) return false;
    const std::string name = entry.path.filename().native();
    // Hidden entries below the dropped folder are passed over, hidden folders not entered.
    if (!name.empty() && name.front() == '.') return false;
    if (entry.is_folder) return true;
    // A file of another kind inside a folder is passed over without a count; `ignored` counts a
    // wrong name just for files given directly.
    if (entry.is_regular_file && is_pdf_name(entry.path)) {
      out.push_back(PathCandidate{entry.path, base, folder, 0});
    }
    return false;
  });
}

bool utf8_path(const std::filesystem::path& p) {
  return is_valid_utf8(p.native());
}

}  // namespace

Json add_paths_result_value(const AddPathsResult& result) {
  // An ordered object: the keys go out in this order.
  Json value = Json::object();
  value["added"] = result.added;
  value["duplicates"] = result.duplicates;
  value["ignored"] = result.ignored;
  return value;
}

std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

std::vector<PathCandidate> scan_paths(std::span<const std::filesystem::path> paths,
                                      std::uint64_t& ignored) {
  std::vector<PathCandidate> collected;
  for (const auto& path : paths) {
    struct stat st {};
    // Such a path is not counted as ignored either.
    if (::stat(path.c_str(), &st) != 0) continue;  // missing, no access, broken link
    if (S_ISDIR(st.st_mode)) {
      walk_dropped_folder(path, collected);
    } else if (S_ISREG(st.st_mode)) {
      if (is_pdf_name(path)) {
        collected.push_back(PathCandidate{path, path.parent_path(), std::nullopt, 0});
      } else {
        ++ignored;
      }
    }
  }

  std::vector<PathCandidate> accepted;
  accepted.reserve(collected.size());
  for (auto& c : collected) {
    c.path = canonical_or_same(c.path);
    // A file given as a bare "x.pdf" has an empty parent path, and its base stays empty.
    if (!c.base.empty()) c.base = canonical_or_same(c.base);
    if (c.source) c.source = canonical_or_same(*c.source);
    if (!utf8_path(c.path) || !utf8_path(c.base) || (c.source && !utf8_path(*c.source)) ||
        !looks_like_pdf(c.path)) {
      ++ignored;
      continue;
    }
    struct stat st {};
    // A file whose size cannot be read here is still accepted, with size 0.
    c.size = ::stat(c.path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    accepted.push_back(std::move(c));
  }
  return accepted;
}

}  // namespace qlx
