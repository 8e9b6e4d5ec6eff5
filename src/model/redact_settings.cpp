/*
 * Writes and reads the redaction record by passing different sinks over one shared field list.
 * Reading starts from the defaults and overwrites what is present, and the record is returned only
 * if the sink noted no error. Parsing leaves the terms as read; cleaning them is a separate call.
 */
#include "model/redact_settings.h"

#include <algorithm>

#include "base/unicode.h"
#include "model/settings_fields.h"

namespace qlx {

using settings_fields::kRedactFieldCount;
using settings_fields::visit_redact;

void write_redact_settings(JsonWriter& w, const RedactSettings& r) {
  settings_fields::StreamSink sink(w);
  w.key("redact").begin_object();
  visit_redact(r, sink);
  w.end_object();
}

Json redact_settings_value(const RedactSettings& r) {
  Json object = Json::object();
  settings_fields::ValueSink sink(object);
  visit_redact(r, sink);
  return object;
}

void put_redact_settings(Json& object, const RedactSettings& r) {
  object["redact"] = redact_settings_value(r);
}

Result<RedactSettings> parse_redact_settings(const Json& v) {
  if (!v.is_object() && !v.is_array()) return fail("redact: expected an object");
  if (v.is_array() && v.size() > kRedactFieldCount) {
    return fail("redact: expected at most 13 values");
  }
  RedactSettings r;
  settings_fields::ReadSink sink(v, "redact.");
  visit_redact(r, sink);
  if (sink.error()) return *sink.error();
  return r;
}

void normalize_redact_terms(RedactSettings& r) {
  for (auto& term : r.terms) term = std::string(trim_white_space(term));
  // Trimming has to come first so that outer spaces don't count: " a " becomes "a", one scalar
  // value, and is dropped.
  std::erase_if(r.terms, [](const std::string& term) { return count_scalar_values(term) < 2; });
}

}  // namespace qlx
