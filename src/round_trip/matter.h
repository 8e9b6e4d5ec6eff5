// Matters: named, saved sets of code-to-value pairs, each kept in its own encrypted file in the key
// folder. This is the storage layer: the record, its JSON form, the file format and the reading and
// writing of one file. Operations on whole matters are in matters.h, merging a worker's codes in
// mapping.h, restoring codes in codes.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/clock.h"
#include "platform/keychain.h"
#include "round_trip/matter_key.h"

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

// What every matter operation works on, given once by its owner (the application shell: the key
// folder `data_dir`/keys, the desktop's keychain and the system's clock; a test: its own). The
// key folder is created by the first save; without one, operations fail with "The key folder
// isn't set up". The matter key is cached here, so a new store starts as a new process would.
class MatterStore {
 public:
  MatterStore(std::optional<std::filesystem::path> key_dir,
              std::shared_ptr<platform::Keychain> keychain, std::string service,
              platform::Clock& clock)
      : key_dir_(std::move(key_dir)),
        key_(std::move(keychain), std::move(service)),
        clock_(clock) {}

  const std::optional<std::filesystem::path>& key_dir() const { return key_dir_; }
  Result<MatterKey> key() { return key_.get(key_dir_); }
  std::uint64_t now_ms() { return clock_.unix_time_ms(); }
  // Serialises every change of matter files. Lock order: an engine's lock, then this one, then
  // the key cache's.
  std::mutex& lock() { return lock_; }

 private:
  const std::optional<std::filesystem::path> key_dir_;
  MatterKeyCache key_;
  platform::Clock& clock_;
  std::mutex lock_;
};

// Success when the id is exactly 16 ASCII hexadecimal digits (either case), else "Unknown matter".
Status check_matter_id(std::string_view id);
// `<key_dir>/<id>.bin`.
Result<std::filesystem::path> matter_path(const MatterStore& store, std::string_view id);

// Encrypts and saves a matter, replacing its file only by a rename, so readers see either the old
// or the new file. Callers that change matter files hold the store's `lock()`.
Status encode_matter(MatterStore& store, const Matter& matter);
// Opens the bytes of a matter file, refusing them unless they were sealed with the matter key for
// exactly the id asked for.
Result<Matter> decode_matter(MatterStore& store, std::string_view id, std::string_view file_bytes);
Result<Matter> load_matter(MatterStore& store, std::string_view id);

}  // namespace qlx
