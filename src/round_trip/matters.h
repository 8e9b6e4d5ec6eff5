// Operations on whole matters: the summaries the front end lists, creating, forgetting and the
// start-up purge of matters unused for 90 days.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "round_trip/matter.h"

namespace qlx {

struct MatterSummary {
  std::string id;
  std::string name;
  std::uint64_t created = 0;
  std::uint64_t last_used = 0;
  std::map<std::string, std::uint64_t> kinds;  // mapping entries per kind ("other" without one)
  std::uint64_t files = 0;                     // different file names the entries name
};

// {id, name, created, lastUsed, kinds, files}.
Json matter_summary_json(const MatterSummary& summary);

MatterSummary summarize_matter(const Matter& matter);

// Every matter file of the key folder, most recently used first (equal times by name in byte
// order). Strict: one file that cannot be read or opened fails the whole listing, so that nothing
// acts on a partial view.
Result<std::vector<MatterSummary>> list_matters(MatterStore& store);

// What the matter list shows: the readable matters in list order, and the ids of the files that
// are damaged, undecryptable or whose key is gone, which the user can still forget. Fails only when
// the key folder is not set up or the keychain cannot be reached.
struct MatterListing {
  std::vector<MatterSummary> matters;
  std::vector<std::string> damaged_ids;  // in ascending order
};
Result<MatterListing> list_matters_for_display(MatterStore& store);

// A new, empty matter named by the trimmed `name`.
Result<MatterSummary> create_matter(MatterStore& store, std::string_view name);

// Deletes the matter's file; one that does not exist counts as deleted. The key stays.
Status delete_matter(MatterStore& store, std::string_view id);

// 90 days of 86400000 ms.
inline constexpr std::uint64_t kStaleMatterAgeMs = 7776000000;

// Deletes every matter whose `lastUsed` lies more than 90 days back; nothing while any matter file
// cannot be read. Answers how many were deleted.
std::uint64_t purge_stale_matters(MatterStore& store);

}  // namespace qlx
