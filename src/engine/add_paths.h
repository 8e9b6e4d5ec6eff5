// Turning the paths the user drops or picks into PDF candidates for a queue: folders are walked,
// names and contents are checked, paths made canonical. Runs without any lock, on the blocking
// pool; the engine then appends the candidates under its lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/json.h"

namespace qlx {

struct PathCandidate {
  std::filesystem::path path;
  // The job's `baseDir`: a dropped file's folder, or the parent of the dropped folder it was found
  // in (the folder itself when it has no parent).
  std::filesystem::path base;
  // The dropped folder a file was found in; none for a dropped file.
  std::optional<std::filesystem::path> source;
  std::uint64_t size = 0;
};

struct AddPathsResult {
  std::uint64_t added = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t ignored = 0;
};

// {"added", "duplicates", "ignored"} in this order.
Json add_paths_result_value(const AddPathsResult& result);

// Collects and checks the candidates in the order given, adding the files it refuses to
// `ignored`. Paths that are not valid UTF-8 are refused too: no job may make the queue file or an
// event unwritable.
std::vector<PathCandidate> scan_paths(std::span<const std::filesystem::path> paths,
                                      std::uint64_t& ignored);

// The canonical form of a path that enters from the user (absolute, links resolved), or the path
// as it was when that cannot be made.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);

}  // namespace qlx
