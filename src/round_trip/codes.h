// Codes that stand for hidden values (Client_A, Phone_3): finding them in free text and putting a
// matter's saved values back in their place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "round_trip/matters.h"

namespace qlx {

// The kind words in their canonical spelling. Client takes letters, every other kind a number.
inline constexpr std::array<std::string_view, 19> code_kinds = {
    "Aadhaar", "Account", "Address", "Licence", "Passport", "Routing", "VoterID",
    "Client",  "Email",   "GSTIN",   "Phone",   "Card",     "IFSC",    "Item",
    "DOB",     "PAN",     "SSN",     "UAN",     "UPI"};

// One code occurrence in a UTF-8 text.
struct CodeMatch {
  // The canonical code ("Client_AB"), and for a letter identifier of two or three characters that
  // ends in a lower-case s, also the code without that s, less preferred.
  std::vector<std::string> candidates;
  std::size_t start = 0;  // byte offsets; end is one past the last byte
  std::size_t end = 0;
};

// Every code occurrence, in text order, never overlapping.
std::vector<CodeMatch> find_codes(std::string_view text);

// Canonical code to saved value.
using CodeTable = std::unordered_map<std::string, std::string>;

// The pairs of a mapping's `entries` array: every object with a string `code` and a string `value`;
// a later entry with the same code wins.
CodeTable code_values(const Json& entries);
// The table of a mapping: `code_values` of its `entries` when it is an object holding an array
// there, else empty.
CodeTable mapping_code_values(const Json& mapping);

struct RestorePiece {
  enum class Type { text, value, unknown };
  Type type = Type::text;
  std::string text;  // the copied text, the restored value, or the unknown code as written
  std::string code;  // for a value: the canonical code found in the matter
};

struct RestoreResult {
  MatterSummary matter;
  std::vector<RestorePiece> pieces;
  std::string text;
  std::uint64_t restored = 0;
  std::vector<std::string> unmatched;  // JSON key `unknown`
};

// {matter, pieces, text, restored, unknown}.
Json restore_result_json(const RestoreResult& result);

// Restores the codes of `text` with the given matter, or, without one, with the saved matter that
// knows the most code occurrences of the text. Only reads: no lock, no file written.
Result<RestoreResult> restore_codes_in_text(MatterStore& store, std::string_view text,
                                            std::optional<std::string_view> matter_id);

// Writes the text's bytes unchanged to `path`, creating or truncating the file.
Status restore_save(const std::filesystem::path& path, std::string_view text);

}  // namespace qlx
