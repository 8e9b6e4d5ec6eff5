/*
 * Lists, creates, deletes and purges matters by working on the key folder itself, with no index
 * beside it. Both listings share one scan, which decrypts the files named like matters and reduces
 * them to summaries; they differ in whether a bad file ends the scan or is set aside by its id.
 * Creating and deleting hold the store's lock while they change a file, whereas listing takes no
 * store lock and relies on files being replaced by rename. The purge deletes through
 * delete_matter, so it must not hold that lock itself: a std::mutex cannot be locked twice by one
 * thread.
 */
#include "round_trip/matters.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include "base/unicode.h"
#include "platform/files.h"
#include "round_trip/crypto.h"

namespace qlx {
namespace {

enum class Strictness { strict, keep_damaged };

// The id of a matter file's name, or nullopt for every other name (".<id>.tmp" included).
std::optional<std::string> matter_id_of(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string::npos || file_name.compare(dot + 1, std::string::npos, "bin") != 0) {
    return std::nullopt;
  }
  std::string stem = file_name.substr(0, dot);
  // "0123456789abcdef.bin" passes, while "notes.bin" fails the id check and is left out of the
  // listing altogether.
  if (!is_valid_utf8(stem) || !check_matter_id(stem)) return std::nullopt;
  return stem;
}

// Failures that no retry will mend: the file itself is bad, or the key that opens it is gone or
// damaged. Such files are shown so that they can be forgotten.
bool is_unopenable(const std::string& message) {
  // Whole texts are compared, so these messages must arrive here without a prefix. The message for
  // an unavailable keychain does not match, and so it ends even the display listing instead of
  // showing every matter as damaged.
  return message == kMatterDamaged || message == kMatterKeyMissing || message == kSavedKeyDamaged;
}

Result<MatterListing> scan_key_folder(MatterStore& store, Strictness strictness) {
  const auto& dir = store.key_dir();
  if (!dir) return fail(std::string(kKeyFolderNotSetUp));
  MatterListing listing;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto id = matter_id_of(it->path().filename().string());
    if (!id) continue;
    int error_number = 0;
    auto bytes = platform::read_whole_file(it->path(), &error_number);
    if (!bytes) {
      if (strictness == Strictness::strict) return bytes.take_error();
      // Forgotten between the folder listing and the read.
      if (error_number == ENOENT) continue;
      // The file is there but cannot be read, for example for lack of permission.
      listing.damaged_ids.push_back(*id);
      continue;
    }
    auto matter = decode_matter(store, *id, *bytes);
    if (!matter) {
      if (strictness == Strictness::strict || !is_unopenable(matter.error())) {
        return matter.take_error();
      }
      listing.damaged_ids.push_back(*id);
      continue;
    }
    listing.matters.push_back(summarize_matter(*matter));
  }
  std::stable_sort(listing.matters.begin(), listing.matters.end(),
                   [](const MatterSummary& a, const MatterSummary& b) {
                     if (a.last_used != b.last_used) return a.last_used > b.last_used;
                     return a.name < b.name;
                   });
  std::sort(listing.damaged_ids.begin(), listing.damaged_ids.end());
  return listing;
}

}  // namespace

Json matter_summary_json(const MatterSummary& summary) {
  Json kinds = Json::object();
  for (const auto& [kind, count] : summary.kinds) kinds[kind] = count;
  return Json{{"id", summary.id},           {"name", summary.name},
              {"created", summary.created}, {"lastUsed", summary.last_used},
              {"kinds", std::move(kinds)},  {"files", summary.files}};
}

MatterSummary summarize_matter(const Matter& matter) {
  MatterSummary summary{matter.id, matter.name, matter.created, matter.last_used, {}, 0};
  const Json* entries = find_member(matter.mapping, "entries");
  // The storage layer does not check the mapping's shape, so a matter without an entries array
  // still gets a summary, with zero counts.
  if (entries == nullptr || !entries->is_array()) return summary;
  std::set<std::string> file_names;
  for (const Json& entry : *entries) {
    const Json* kind = find_member(entry, "kind");
    // A kind seen for the first time starts at 0: two entries of kind "date" and one without a
    // kind give date 2 and other 1.
    ++summary.kinds[kind != nullptr && kind->is_string() ? kind->get<std::string>() : "other"];
    const Json* files = find_member(entry, "files");
    if (files != nullptr && files->is_object()) {
      // The set counts a name once however many entries carry it: {a.pdf, b.pdf} and {b.pdf} give
      // 2 files.
      for (const auto& item : files->items()) file_names.insert(item.key());
    }
  }
  summary.files = file_names.size();
  return summary;
}

Result<std::vector<MatterSummary>> list_matters(MatterStore& store) {
  auto listing = scan_key_folder(store, Strictness::strict);
  if (!listing) return listing.take_error();
  return std::move(listing->matters);
}

Result<MatterListing> list_matters_for_display(MatterStore& store) {
  return scan_key_folder(store, Strictness::keep_damaged);
}

Result<MatterSummary> create_matter(MatterStore& store, std::string_view name) {
  const std::string trimmed(trim_white_space(name));
  if (trimmed.empty()) return fail("Name the matter");
  // Eight bytes become the 16 hexadecimal digits that check_matter_id asks for.
  std::array<unsigned char, 8> id_bytes;
  if (!fill_random_bytes(id_bytes)) return fail(std::string(kNoRandomNumbers));
  const std::uint64_t now = store.now_ms();
  Matter matter{hex_lower(id_bytes), trimmed, now, now,
                Json{{"version", 1}, {"matter", trimmed}, {"entries", Json::array()}}};
  std::lock_guard lock(store.lock());
  if (auto saved = encode_matter(store, matter); !saved) return saved.take_error();
  return summarize_matter(matter);
}

Status delete_matter(MatterStore& store, std::string_view id) {
  std::lock_guard lock(store.lock());
  auto path = matter_path(store, id);
  if (!path) return path.take_error();
  std::error_code ec;
  // Removes a link itself, never what it points to.
  std::filesystem::remove(*path, ec);
  // For a missing file, remove returns false and leaves `ec` clear, so only a real failure ends up
  // here.
  if (ec) return fail("Could not delete it: " + ec.message());
  return {};
}

std::uint64_t purge_stale_matters(MatterStore& store) {
  const std::uint64_t now = store.now_ms();
  // The guard keeps the unsigned subtraction from wrapping when the clock stands near 1970; a
  // threshold of 0 then deletes nothing. With now = 8000000000 the threshold is 224000000, and a
  // matter last used exactly then is kept.
  const std::uint64_t threshold = now > kStaleMatterAgeMs ? now - kStaleMatterAgeMs : 0;
  auto matters = list_matters(store);
  if (!matters) return 0;
  std::uint64_t deleted = 0;
  for (const MatterSummary& matter : *matters) {
    // A deletion that fails is not counted and does not stop the remaining ones.
    if (matter.last_used < threshold && delete_matter(store, matter.id)) ++deleted;
  }
  return deleted;
}

}  // namespace qlx
