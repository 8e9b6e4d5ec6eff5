// What a tool redacts and how: the record carried under `redact` by the extract and OCR settings,
// its defaults, its two JSON forms and the cleaning of the user's own words.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qlx {

enum class RedactStyle : unsigned char { tags, codes };
inline constexpr std::array<std::string_view, 2> kRedactStyleNames = {"tags", "codes"};

enum class RedactLevel : unsigned char { keep, partial, full };
inline constexpr std::array<std::string_view, 3> kRedactLevelNames = {"keep", "partial", "full"};

struct RedactSettings {
  bool enabled = false;
  RedactStyle style = RedactStyle::tags;
  std::string matter;  // id of the matter whose codes are used; empty when none is chosen
  std::vector<std::string> terms;  // always hidden, one entry per way of writing them
  bool find_names = false;         // names also found by the name-finder model
  // The eight kinds, always in this order.
  RedactLevel names = RedactLevel::full;
  RedactLevel account = RedactLevel::full;
  RedactLevel card = RedactLevel::full;
  RedactLevel gov_id = RedactLevel::full;
  RedactLevel email = RedactLevel::full;
  RedactLevel phone = RedactLevel::full;
  RedactLevel dob = RedactLevel::full;
  RedactLevel address = RedactLevel::full;

  bool operator==(const RedactSettings&) const = default;
};

// Streaming form: the key `redact` and an object with the 13 keys in declared order.
void write_redact_settings(JsonWriter& w, const RedactSettings& r);
// The same 13 keys and values as a JSON value.
Json redact_settings_value(const RedactSettings& r);
// Adds `redact` with `redact_settings_value` to an object being built.
void put_redact_settings(Json& object, const RedactSettings& r);

// An object (or an array of at most 13 values in field order); missing fields take their
// defaults, unknown keys are ignored.
Result<RedactSettings> parse_redact_settings(const Json& v);

// Trims Unicode white space from every term and drops terms shorter than two characters.
void normalize_redact_terms(RedactSettings& r);

}  // namespace qlx
