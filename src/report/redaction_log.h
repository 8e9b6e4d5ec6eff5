// The per-file redaction records that a redacting worker leaves in its finished job's `extra`
// under `redactionLog`. They say what kind of information was hidden, how often, on which pages
// and how, never a hidden value. The worker writes them; the system only reads them back,
// strictly: a record that breaks a reading rule is left out whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qlx::report {

struct Item {
  std::string kind;  // a redaction kind key (`names`, `account`, ...) or another word
  // The type label; "NAME" (names found automatically) and "REDACTED" (the user's own list) are
  // special to the log.
  std::string tag;
  std::uint64_t count = 0;
  std::uint64_t distinct = 0;
  std::vector<std::uint32_t> pages;  // from 1, any order, repeats allowed
  // How many occurrences were hidden which way: `mask`, `code`, `tag`, or other keys.
  std::map<std::string, std::uint64_t> how;
};

struct FileLog {
  std::string name;  // as the worker reports it, with what was found in it hidden
  std::optional<std::uint32_t> page_count;
  std::vector<Item> items;
  std::map<std::string, std::string> levels;  // redaction kind key to level name
  std::uint64_t terms = 0;                    // names and words on the user's own list
  bool find_names = false;
  std::optional<std::string> style;
  std::optional<std::uint64_t> unread_pages;
};

// A JSON object, or an array of the values in field order; every key optional.
Result<Item> read_item(const Json& value);
Result<FileLog> read_file_log(const Json& value);

// Where a category sorts in the log: `names` 0 to `address` 7, any other kind 8.
int kind_rank(std::string_view kind);

// The readable records of the selected finished jobs, in the order of `jobs` (the `jobs` array of
// an engine's snapshot). An empty `ids` selects every job. Never fails.
std::vector<FileLog> collect_redaction_logs(const Json& jobs, std::span<const std::uint64_t> ids);

// One text per hiding method used ("2 as a code", "1 masked"), in the key order of `how`.
std::vector<std::string> describe_mapping(const std::map<std::string, std::uint64_t>& how);

}  // namespace qlx::report
