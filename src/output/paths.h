// Path helpers of output placement: comparing paths, stems, cleaned names, and the deletion of one
// path. Nothing here writes to disk except `remove_path`.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace qlx {

// Two paths are the same when their components are: "/" and "\" are alike, repeated and trailing
// separators do not count, letters compare exactly.
std::string path_key(const std::string& path);
bool same_path(const std::string& a, const std::string& b);

// The final paths and per-file folders claimed by the other running jobs of one tool.
class ClaimedPaths {
 public:
  void add(const std::string& path) { keys_.insert(path_key(path)); }
  bool contains(const std::string& path) const { return keys_.count(path_key(path)) != 0; }
  bool empty() const { return keys_.empty(); }

 private:
  std::set<std::string> keys_;
};

// The file name's stem: the name without its last extension; a name whose only dot is its first
// character is its own stem; no file name gives an empty text; invalid UTF-8 becomes U+FFFD.
std::string file_stem_string(const std::string& path);

// The last component of a path, and everything before it ("" when there is none).
std::string file_name_of(const std::string& path);
std::string parent_of(const std::string& path);
std::string join_path(const std::string& folder, std::string_view name);
// The path with its last extension replaced by `extension` (added when it has none).
std::string with_extension(const std::string& path, std::string_view extension);

// Cleans a piece of text for use as a file or folder name.
std::string sanitize_file_name(std::string_view text);

// File names may hold at most this many bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// A stem short enough that the names made from it still fit: the final name with a conflict
// number (" (9999)") and its partial name (".<stem>.<job id>.qlx-partial.<extension>"). Only the
// stem is shortened, at a character boundary; `suffix` follows it unshortened (unless it alone is
// too long) and is part of the result.
std::string fit_stem(std::string_view stem, std::string_view extension,
                     std::string_view suffix = {});

// True when something (a file, a folder, a link, even a dangling one) is at the path.
bool path_exists(platform::FileSystem& fs, const std::string& path);
bool path_exists(const std::string& path);
// True for an existing folder, links followed.
bool is_directory(const std::string& path);

// Removes one path: a real folder with all its contents, anything else (a file, a link, a path
// whose attributes cannot be read) as a file. Links are removed, never followed. Errors ignored.
void remove_path(platform::FileSystem& fs, const std::string& path);
void remove_path(const std::string& path);

}  // namespace qlx
