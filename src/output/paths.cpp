/*
 * Works on paths as plain strings in two ways: comparisons go through a normalised key, while
 * names, parents and stems are cut from the path's own spelling. Free text is cleaned before it
 * becomes a name, and stems are shortened so that the names built from them keep to the byte
 * limit. Comparing never asks the disk, so "." and ".." count as ordinary components and a link
 * differs from its target. Only the existence tests and the removal at the end reach the file
 * system.
 */
#include "output/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/unicode.h"

namespace qlx {
namespace {

// Comparisons take a backslash for a separator too, so that a path spelt either way counts as
// taken. Names are split at "/" only: here a backslash is an ordinary character of a file name.
bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The path without trailing separators (a lone root stays).
std::string_view strip_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

void trim_dots_and_spaces(std::u32string& s) {
  while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.pop_back();
}

// Matches the names Windows reserves, in either case: "con" and "Lpt1" match, "COM0" and "COM10"
// do not.
bool is_device_name(std::u32string_view part) {
  static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
  std::string upper;
  for (char32_t c : part) {
    // Leaving at the first non-ASCII character also keeps the cast below from cutting a code point
    // down to a byte that looks like a letter.
    if (c > 0x7F) return false;
    upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  for (auto name : kPlain) {
    if (upper == name) return true;
  }
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

// Rebuilds the path from its components: "\a//b/" and "/a/b" both give "/a/b", while "a/b" stays
// relative and so differs from them.
std::string path_key(const std::string& path) {
  std::string key;
  if (!path.empty() && is_separator(path.front())) key += '/';
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    const std::size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    if (i > start) {
      if (!key.empty() && key.back() != '/') key += '/';
      key.append(path.substr(start, i - start));
    }
  }
  return key;
}

bool same_path(const std::string& a, const std::string& b) {
  return path_key(a) == path_key(b);
}

std::string file_name_of(const std::string& full) {
  const std::string_view path = strip_trailing(full);
  const std::size_t sep = path.rfind('/');
  if (sep == std::string_view::npos) return std::string(path);
  return std::string(path.substr(sep + 1));
}

// "/a/b/" gives "/a", "/a" gives "/", and a bare "a" gives "", which `join_path` turns back into a
// bare name.
std::string parent_of(const std::string& full) {
  const std::string_view path = strip_trailing(full);
  const std::size_t sep = path.rfind('/');
  if (sep == std::string_view::npos) return {};
  if (sep == 0) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, sep));
}

std::string join_path(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string file_stem_string(const std::string& path) {
  const std::string name = file_name_of(path);
  if (name.empty() || name == "." || name == "..") return name == "." || name == ".." ? "" : name;
  const std::size_t dot = name.rfind('.');
  const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return replace_invalid_utf8(stem);
}

// The dot is looked for in the name alone, so one in a folder is not taken for the extension:
// "/a.b/c" with "txt" gives "/a.b/c.txt".
std::string with_extension(const std::string& path, std::string_view extension) {
  const std::string name = file_name_of(path);
  const std::size_t dot = name.rfind('.');
  std::string_view base = strip_trailing(path);
  if (dot != std::string::npos && dot != 0) base.remove_suffix(name.size() - dot);
  std::string out(base);
  out += '.';
  out += extension;
  return out;
}

std::string sanitize_file_name(std::string_view text) {
  std::u32string s;
  // Invalid bytes are replaced first, so that the decoding loop meets only well-formed UTF-8.
  const std::string valid = replace_invalid_utf8(text);
  for (std::size_t pos = 0; pos < valid.size();) {
    char32_t c = decode_utf8(valid, pos);
    if (is_control(c) || c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'/' ||
        c == U'\\' || c == U'|' || c == U'?' || c == U'*') {
      c = U'_';
    }
    s += c;
  }
  std::size_t begin = 0;
  while (begin < s.size() && is_unicode_white_space(s[begin])) ++begin;
  std::size_t end = s.size();
  while (end > begin && is_unicode_white_space(s[end - 1])) --end;
  s = s.substr(begin, end - begin);
  trim_dots_and_spaces(s);
  // The limit counts code points, so 120 of them may still take 480 bytes; the byte limit is left
  // to `fit_stem`. The cut can expose a dot or space at the end, hence the second trim.
  if (s.size() > 120) {
    s.resize(120);
    trim_dots_and_spaces(s);
  }
  const std::size_t first_dot = s.find(U'.');
  const std::u32string_view head = std::u32string_view(s).substr(0, first_dot);
  if (!head.empty() && is_device_name(head)) s += U'_';
  // A leading dot would make the file a hidden one: ".a" becomes "_a".
  if (!s.empty() && s.front() == U'.') s.front() = U'_';
  if (s.empty()) return "part";
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::string fit_stem(std::string_view stem, std::string_view extension, std::string_view suffix) {
  // ".<stem> (9999).<20-digit id>.qlx-partial.<extension>" is the longest name made from a stem.
  const std::size_t overhead = 1 + 7 + 1 + 20 + 12 + 1 + extension.size();
  // For "pdf" the overhead is 45 bytes, so stem and suffix share 210, and with "_out" the stem
  // gets 206. Testing before subtracting keeps a very long extension from wrapping the unsigned
  // result.
  const std::size_t budget = kMaxFileNameBytes > overhead ? kMaxFileNameBytes - overhead : 1;
  // With no room left for the stem, subtracting the suffix would give zero or wrap, so the joined
  // text is cut instead.
  if (suffix.size() >= budget) {
    return std::string(truncate_utf8_bytes(std::string(stem) + std::string(suffix), budget));
  }
  return std::string(truncate_utf8_bytes(stem, budget - suffix.size())) + std::string(suffix);
}

bool path_exists(platform::FileSystem& fs, const std::string& path) {
  if (path.empty()) return false;
  auto info = fs.lstat(path);
  return info && info->type != platform::FileType::none;
}

bool path_exists(const std::string& path) {
  return path_exists(platform::real_file_system(), path);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void remove_path(platform::FileSystem& fs, const std::string& path) {
  (void)fs.remove_tree(path);
}

void remove_path(const std::string& path) {
  remove_path(platform::real_file_system(), path);
}

}  // namespace qlx
