// Matters: named, saved sets of code-to-value pairs, each kept in its own encrypted file in the key
// folder. This is the storage layer: the record, its JSON form, the file format and the reading and
// writing of one file. Operations on whole matters are in matters.h, merging a worker's codes in
// mapping.h, restoring codes in codes.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace qlx {

struct Matter {
  std::string id;  // 16 hexadecimal digits; the stem of the file name
  std::string name;
  std::uint64_t created = 0;    // ms since 1970-01-01
  std::uint64_t last_used = 0;  // ms since 1970-01-01; JSON key `lastUsed`
  Json mapping;                 // opaque here; in practice {version, matter, entries}
};

inline constexpr std::string_view kUnknownMatter = "Unknown matter";
inline constexpr std::string_view kKeyFolderNotSetUp = "The key folder isn't set up";
inline constexpr std::string_view kMatterGone = "This matter no longer exists";
inline constexpr std::string_view kMatterDamaged =
    "This matter's file is damaged or was saved with another key";
inline constexpr std::string_view kNoRandomNumbers = "No random numbers";

// The compact JSON text of a matter: `id`, `name`, `created`, `lastUsed`, `mapping` in that order.
// Fails only when a text in it is not valid UTF-8.
Result<std::string> matter_to_json_text(const Matter& matter);
// Reads the object form (keys in any order, all five required, others ignored) or the array form
// (the five values in order). The failure text says what is wrong, for diagnosis only.
Result<Matter> matter_from_json_text(std::string_view text);

// The key folder is set once at start-up (`data_dir`/keys); it is created by the first save.
// A second call leaves the first path in place and answers false.
bool set_key_dir(std::filesystem::path dir);
std::optional<std::filesystem::path> key_dir();
// Replaces or clears the key folder without the set-once rule.
void set_key_dir_for_testing(std::optional<std::filesystem::path> dir);

// Success when the id is exactly 16 ASCII hexadecimal digits (either case), else "Unknown matter".
Status check_matter_id(std::string_view id);
// `<key_dir>/<id>.bin`.
Result<std::filesystem::path> matter_path(std::string_view id);

// Encrypts and saves a matter, replacing its file only by a rename, so readers see either the old
// or the new file. Callers that change matter files hold `matter_lock()`.
Status encode_matter(const Matter& matter);
// Opens the bytes of a matter file, refusing them unless they were sealed with the matter key for
// exactly the id asked for.
Result<Matter> decode_matter(std::string_view id, std::string_view file_bytes);
Result<Matter> load_matter(std::string_view id);

// Serialises every change of matter files. Lock order: an engine's lock, then this one, then the
// key-cache lock.
std::mutex& matter_lock();

}  // namespace qlx
