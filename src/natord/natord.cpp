/*
 * Turns paths into keys that sort numbers in names by value, and works out the sorted order of
 * lists of such keys. A `NaturalKey` splits its path into components, keeps those that count
 * relative to the base, and cuts each into runs, lower-casing in advance. `compare` walks two keys
 * in step and falls back on the whole paths when they are equal. The sorts in `natord_detail` move
 * no entries: they return positions, which the header's templates apply.
 */
#include "natord/natord.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <numeric>
#include <string_view>

#include "base/unicode.h"
#include "platform/file_time.h"

namespace qlx {
namespace {

// Component kinds in the order the platform's path order puts them.
enum class Kind : char { root, current, parent, name };

// `text` points into the path it was cut from, so a piece must not outlive that string.
struct Piece {
  Kind kind;
  std::string_view text;
};

// The components of a path as the platform counts them: the root, then the names; repeated and
// trailing separators do not count, and "." only as the first component of a relative path.
std::vector<Piece> split_components(std::string_view path) {
  std::vector<Piece> out;
  if (!path.empty() && path.front() == '/') out.push_back({Kind::root, "/"});
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty()) continue;
    if (part == ".") {
      if (out.empty()) out.push_back({Kind::current, part});
    } else if (part == "..") {
      // Not resolved against the name before it: "/in/x/../a.pdf" keeps "in", "x", ".." and
      // "a.pdf" after the root, and does not match "/in/a.pdf".
      out.push_back({Kind::parent, part});
    } else {
      out.push_back({Kind::name, part});
    }
  }
  return out;
}

// Names that differ only in invalid bytes can come out the same here; `whole_path_` keeps the
// bytes as stored and still tells them apart.
std::string as_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, decode_utf8(bytes, pos));
  return out;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string lower_case(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // The root locale keeps the order the same whatever the user's language: Turkish rules would
  // turn "I" into a dotless i.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The runs cover the text without gaps and alternate in kind: "page10.pdf" gives "page", "10",
// ".pdf". Bytes of a multi-byte character are never ASCII digits, so no cut falls inside one.
std::vector<NaturalKey::Run> split_runs(std::string_view text) {
  std::vector<NaturalKey::Run> runs;
  std::size_t start = 0;
  while (start < text.size()) {
    const bool digits = is_digit(text[start]);
    std::size_t end = start + 1;
    while (end < text.size() && is_digit(text[end]) == digits) ++end;
    NaturalKey::Run run;
    run.digits = digits;
    run.text = std::string(text.substr(start, end - start));
    if (!digits) run.lowered = lower_case(run.text);
    runs.push_back(std::move(run));
    start = end;
  }
  return runs;
}

std::string_view folded(const NaturalKey::Run& run) {
  return run.digits ? run.text : run.lowered;
}

std::string_view without_leading_zeros(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

std::strong_ordering compare_components(const NaturalKey::Component& x,
                                        const NaturalKey::Component& y) {
  // Among numbers of equal value, the one written with more leading zeros comes after; this
  // only decides once everything else is equal.
  std::strong_ordering tie = std::strong_ordering::equal;
  const std::size_t common = std::min(x.runs.size(), y.runs.size());
  for (std::size_t j = 0; j < common; ++j) {
    const auto& p = x.runs[j];
    const auto& q = y.runs[j];
    std::strong_ordering r = std::strong_ordering::equal;
    if (p.digits && q.digits) {
      if (tie == 0) tie = p.text.size() <=> q.text.size();
      const std::string_view vp = without_leading_zeros(p.text);
      const std::string_view vq = without_leading_zeros(q.text);
      // Without leading zeros the longer number is the larger, so nothing is converted and no run
      // of digits can overflow: "2" against "10" is settled by length, "19" against "21" by the
      // text. Zero is the empty text, below every other value.
      r = vp.size() <=> vq.size();
      if (r == 0) r = vp <=> vq;
    } else {
      r = folded(p) <=> folded(q);
    }
    if (r != 0) return r;
  }
  if (x.runs.size() != y.runs.size()) return x.runs.size() <=> y.runs.size();
  if (tie != 0) return tie;
  // Only letter case can still differ here: "Scan" comes before "scan" because "S" is the smaller
  // byte.
  return std::string_view(x.text) <=> std::string_view(y.text);
}

}  // namespace

NaturalKey::NaturalKey(const std::filesystem::path& path,
                       const std::optional<std::filesystem::path>& base) {
  const std::vector<Piece> pieces = split_components(path.native());
  whole_path_.reserve(pieces.size());
  for (const auto& piece : pieces) {
    // The kind leads each stored component, so comparing them orders kinds first.
    whole_path_.push_back(std::string(1, static_cast<char>(piece.kind)) + std::string(piece.text));
  }

  std::span<const Piece> key_pieces;
  bool under_base = false;
  if (base) {
    const std::vector<Piece> base_pieces = split_components(base->native());
    // Whole components are compared, so "/in2/a.pdf" is not under "/in", while "/in/x/a.pdf" is
    // and gets the key "x", "a.pdf". The size test comes first because `std::equal` would
    // otherwise read past the end of a shorter `pieces`.
    under_base = base_pieces.size() <= pieces.size() &&
                 std::equal(base_pieces.begin(), base_pieces.end(), pieces.begin(),
                            [](const Piece& a, const Piece& b) {
                              return a.kind == b.kind && a.text == b.text;
                            });
    if (under_base) key_pieces = std::span(pieces).subspan(base_pieces.size());
  }
  // A path outside the base that ends in ".." or is only the root keeps an empty key, as does the
  // base itself, and sorts before paths with a component in theirs.
  if (!under_base && !pieces.empty() && pieces.back().kind == Kind::name) {
    key_pieces = std::span(pieces).last(1);
  }
  key_.reserve(key_pieces.size());
  for (const auto& piece : key_pieces) {
    Component c;
    c.text = as_text(piece.text);
    c.runs = split_runs(c.text);
    key_.push_back(std::move(c));
  }
}

std::strong_ordering compare(const NaturalKey& a, const NaturalKey& b) {
  const std::size_t common = std::min(a.key_.size(), b.key_.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto r = compare_components(a.key_[i], b.key_[i]);
    if (r != 0) return r;
  }
  if (a.key_.size() != b.key_.size()) return a.key_.size() <=> b.key_.size();
  return a.whole_path_ <=> b.whole_path_;
}

std::strong_ordering natural_path_cmp(const std::filesystem::path& a,
                                      const std::filesystem::path& b,
                                      const std::optional<std::filesystem::path>& base) {
  return compare(NaturalKey(a, base), NaturalKey(b, base));
}

namespace natord_detail {
namespace {

template <class Less>
std::vector<std::size_t> stable_order(std::size_t n, Less less) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Element k of the result is the old position of the entry that belongs at k: keys b, a, c give
  // 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), less);
  return order;
}

}  // namespace

std::vector<std::size_t> by_key(const std::vector<NaturalKey>& keys) {
  return stable_order(keys.size(),
                      [&](std::size_t i, std::size_t j) { return compare(keys[i], keys[j]) < 0; });
}

std::vector<std::size_t> by_time_then_key(const std::vector<NaturalKey>& keys,
                                          const std::vector<std::int64_t>& times) {
  return stable_order(keys.size(), [&](std::size_t i, std::size_t j) {
    if (times[i] != times[j]) return times[i] < times[j];
    return compare(keys[i], keys[j]) < 0;
  });
}

std::vector<std::size_t> by_optional_key(const std::vector<std::optional<NaturalKey>>& keys) {
  return stable_order(keys.size(), [&](std::size_t i, std::size_t j) {
    // This test must come first: two entries without a key then answer false both ways, count as
    // equal and keep their order. With the tests swapped, each would be less than the other, which
    // `std::stable_sort` does not allow.
    if (!keys[i]) return false;
    if (!keys[j]) return true;
    return compare(*keys[i], *keys[j]) < 0;
  });
}

std::int64_t sort_time(const std::filesystem::path& path) {
  return platform::modified_file_time(path).value_or(platform::kUnixEpochFileTime);
}

}  // namespace natord_detail
}  // namespace qlx
