// The order a person expects for file names: page2.pdf before page10.pdf, Scan next to scan.
// Names are cut into runs of ASCII digits and runs of other text; digit runs compare by value,
// text runs by their lower-case form (accents kept, no collation), and only when everything
// else is equal do leading zeros and then letter case decide. The merge tool orders its groups
// and their members with the sorts below.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qlx {

// The comparison key of one path, relative to an optional base folder: the components below the
// base when the path lies under it, else its file name alone. Building it once per entry keeps a
// sort from lower-casing the same names over and over.
class NaturalKey {
 public:
  NaturalKey(const std::filesystem::path& path, const std::optional<std::filesystem::path>& base);

  friend std::strong_ordering compare(const NaturalKey& a, const NaturalKey& b);

  struct Run {
    bool digits = false;
    std::string text;     // as written
    std::string lowered;  // text runs: the full Unicode lower-case form; digit runs: unused
  };
  struct Component {
    std::string text;  // the component as text, anything not valid UTF-8 replaced
    std::vector<Run> runs;
  };

 private:
  std::vector<Component> key_;
  std::vector<std::string> whole_path_;  // every component of the path, as stored
};

std::strong_ordering natural_path_cmp(const std::filesystem::path& a,
                                      const std::filesystem::path& b,
                                      const std::optional<std::filesystem::path>& base = {});

namespace natord_detail {

// Stable orders of positions 0..n-1.
std::vector<std::size_t> by_key(const std::vector<NaturalKey>& keys);
std::vector<std::size_t> by_time_then_key(const std::vector<NaturalKey>& keys,
                                          const std::vector<std::int64_t>& times);
// Entries without a key after all others.
std::vector<std::size_t> by_optional_key(const std::vector<std::optional<NaturalKey>>& keys);

// The modification time used by `sort_by_modified`, read once per path.
std::int64_t sort_time(const std::filesystem::path& path);

template <class Entry>
void apply_order(std::span<Entry> entries, const std::vector<std::size_t>& order) {
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (const std::size_t i : order) sorted.push_back(std::move(entries[i]));
  std::move(sorted.begin(), sorted.end(), entries.begin());
}

}  // namespace natord_detail

// Stable sort by `natural_path_cmp` of each entry's path (`path_of(entry)`).
template <class Entry, class PathOf>
void sort_by_name_then_path(std::span<Entry> entries, PathOf path_of,
                            const std::optional<std::filesystem::path>& base = {}) {
  std::vector<NaturalKey> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.emplace_back(std::filesystem::path(path_of(e)), base);
  natord_detail::apply_order(entries, natord_detail::by_key(keys));
}

// Stable sort, oldest modification time first, equal times by `natural_path_cmp`. Each file's
// time is read once before sorting, so a file that changes meanwhile cannot upset the sort; a
// file whose time cannot be read counts as modified at the start of 1970.
template <class Entry, class PathOf>
void sort_by_modified(std::span<Entry> entries, PathOf path_of,
                      const std::optional<std::filesystem::path>& base = {}) {
  std::vector<NaturalKey> keys;
  std::vector<std::int64_t> times;
  keys.reserve(entries.size());
  times.reserve(entries.size());
  for (const auto& e : entries) {
    const std::filesystem::path path(path_of(e));
    keys.emplace_back(path, base);
    times.push_back(natord_detail::sort_time(path));
  }
  natord_detail::apply_order(entries, natord_detail::by_time_then_key(keys, times));
}

// Stable sort of entries whose `path_of` gives an optional path (anything testable and
// dereferenceable): those with a path by `natural_path_cmp` without a base, those without one
// last, in the order they had.
template <class Entry, class PathOf>
void sort_paths_natural(std::span<Entry> entries, PathOf path_of) {
  std::vector<std::optional<NaturalKey>> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) {
    const auto& path = path_of(e);
    if (path) {
      keys.emplace_back(std::in_place, std::filesystem::path(*path), std::nullopt);
    } else {
      keys.emplace_back();
    }
  }
  natord_detail::apply_order(entries, natord_detail::by_optional_key(keys));
}

}  // namespace qlx
