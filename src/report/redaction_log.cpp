/*
 * Turns the JSON records of finished jobs into FileLog values and supplies the ordering and
 * wording used when they are printed. collect_redaction_logs picks the jobs and hands each record
 * to read_file_log, which splits it into field pointers with record_fields and runs one reader per
 * field. The items inside are records too, read the same way by read_item. Errors travel up as
 * Result values: a bad field deep inside spoils its whole record, and collect_redaction_logs then
 * leaves out that one job.
 */
#include "report/redaction_log.h"

#include <algorithm>
#include <array>

namespace qlx::report {
namespace {

// The members of a record in field order, nullptr for a missing one. A record is an object whose
// keys are matched exactly (others ignored), or an array of values in field order whose missing
// trailing values count as missing.
template <std::size_t N>
Result<std::array<const Json*, N>> record_fields(const Json& value,
                                                 const std::array<std::string_view, N>& keys,
                                                 std::string_view what) {
  // Starts out as null pointers. Those set below point into value, which must outlive the array.
  std::array<const Json*, N> fields{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) fields[i] = find_member(value, keys[i]);
    return fields;
  }
  if (value.is_array()) {
    // Without this test the loop would write past the N slots. Fewer values are fine: an item
    // given as ["email", "EMAIL", 3] sets kind, tag and count and leaves the other three null.
    if (value.size() > N) return fail(std::string(what) + ": too many values");
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    return fields;
  }
  return fail(std::string(what) + ": expected an object");
}

// Each reader leaves `out` alone when the member is missing. `nullable` members read JSON null as
// missing; everywhere else null is an error like any other wrong type.
template <class T, class Read>
Status read_field(const Json* member, std::string_view what, T& out, Read read) {
  // Success without a write, so out keeps the value the record was created with.
  if (!member) return {};
  auto v = read(*member, what);
  if (!v) return v.take_error();
  out = std::move(*v);
  return {};
}

template <class T, class Read>
Status read_nullable(const Json* member, std::string_view what, std::optional<T>& out, Read read) {
  // Null counts as missing here and the optional stays empty, whereas read_field hands null on to
  // the reader.
  if (!member || member->is_null()) return {};
  auto v = read(*member, what);
  if (!v) return v.take_error();
  out = std::move(*v);
  return {};
}

// An array whose every element is read by `read_element`.
template <class T, class Read>
Result<std::vector<T>> read_list(const Json& v, std::string_view what, Read read_element) {
  if (!v.is_array()) return fail(std::string(what) + ": expected an array");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    // The first bad element ends the whole list with its error; what was read so far is dropped.
    auto value = read_element(element, what);
    if (!value) return value.take_error();
    out.push_back(std::move(*value));
  }
  return out;
}

Result<std::vector<std::uint32_t>> read_pages(const Json& v, std::string_view what) {
  return read_list<std::uint32_t>(v, what, read_u32);
}

// An object whose every value is read by `read_value`; keys are kept in byte order.
template <class T>
Result<std::map<std::string, T>> read_map(const Json& v, std::string_view what,
                                          Result<T> (*read_value)(const Json&, std::string_view)) {
  if (!v.is_object()) return fail(std::string(what) + ": expected an object");
  std::map<std::string, T> out;
  for (const auto& [key, member] : v.items()) {
    auto value = read_value(member, what);
    if (!value) return value.take_error();
    out.emplace(key, std::move(*value));
  }
  return out;
}

Result<std::map<std::string, std::uint64_t>> read_how(const Json& v, std::string_view what) {
  return read_map(v, what, &read_u64);
}

Result<std::map<std::string, std::string>> read_levels(const Json& v, std::string_view what) {
  return read_map(v, what, &read_string);
}

Result<std::vector<Item>> read_items(const Json& v, std::string_view what) {
  return read_list<Item>(v, what,
                         [](const Json& element, std::string_view) { return read_item(element); });
}

// A record from its fields; `steps` are the field readers in order, and the first failure
// makes the whole record unreadable.
template <class R, std::size_t N, class Read>
Result<R> read_record(const Json& value, const std::array<std::string_view, N>& keys,
                      std::string_view what, Read read_steps) {
  auto fields = record_fields(value, keys, what);
  if (!fields) return fields.take_error();
  R record;
  // All the readers have run by the time the loop looks at the first Status, because read_steps
  // returns a finished array. The error passed on is therefore the first in field order, and the
  // partly filled record is discarded.
  for (const Status& step : read_steps(*fields, record)) {
    if (!step) return step.take_error();
  }
  return record;
}

}  // namespace

Result<Item> read_item(const Json& value) {
  // The order is part of the format: it gives the positions in array records and must match the
  // indexes f[0] to f[5] below.
  static constexpr std::array<std::string_view, 6> kKeys{"kind",     "tag",   "count",
                                                         "distinct", "pages", "how"};
  return read_record<Item>(value, kKeys, "item", [](const auto& f, Item& item) {
    return std::array{
        read_field(f[0], "kind", item.kind, read_string),
        read_field(f[1], "tag", item.tag, read_string),
        read_field(f[2], "count", item.count, read_u64),
        read_field(f[3], "distinct", item.distinct, read_u64),
        read_field(f[4], "pages", item.pages, read_pages),
        read_field(f[5], "how", item.how, read_how),
    };
  });
}

Result<FileLog> read_file_log(const Json& value) {
  // The order has the same double role as in read_item. A key inserted before the end would shift
  // the later values of array records.
  static constexpr std::array<std::string_view, 8> kKeys{
      "name", "pageCount", "items", "levels", "terms", "findNames", "style", "unreadPages"};
  return read_record<FileLog>(value, kKeys, "redactionLog", [](const auto& f, FileLog& log) {
    return std::array{
        read_field(f[0], "name", log.name, read_string),
        read_nullable(f[1], "pageCount", log.page_count, read_u32),
        read_field(f[2], "items", log.items, read_items),
        read_field(f[3], "levels", log.levels, read_levels),
        read_field(f[4], "terms", log.terms, read_u64),
        read_field(f[5], "findNames", log.find_names, read_bool),
        read_nullable(f[6], "style", log.style, read_string),
        read_nullable(f[7], "unreadPages", log.unread_pages, read_u64),
    };
  });
}

int kind_rank(std::string_view kind) {
  static constexpr std::array<std::string_view, 8> kKinds{"names", "account", "card", "govId",
                                                          "email", "phone",   "dob",  "address"};
  // An unknown kind gives the distance to the end, 8, and so sorts after the known ones, which run
  // from 0 for names to 7 for address.
  const auto it = std::find(kKinds.begin(), kKinds.end(), kind);
  return static_cast<int>(it - kKinds.begin());
}

std::vector<FileLog> collect_redaction_logs(const Json& jobs, std::span<const std::uint64_t> ids) {
  std::vector<FileLog> logs;
  if (!jobs.is_array()) return logs;
  for (const auto& job : jobs) {
    // An empty ids selects every job. The walk follows jobs, so the result has their order and not
    // that of ids, and a repeated id adds nothing.
    if (!ids.empty()) {
      const Json* id = find_member(job, "id");
      if (!id) continue;
      auto n = read_u64(*id, "id");
      if (!n || std::find(ids.begin(), ids.end(), *n) == ids.end()) continue;
    }
    const Json* status = find_member(job, "status");
    // The type test must come before get_ref, which needs a string.
    if (!status || !status->is_string() || status->get_ref<const std::string&>() != "done") {
      continue;
    }
    const Json* extra = find_member(job, "extra");
    const Json* record = extra ? find_member(*extra, "redactionLog") : nullptr;
    if (!record) continue;
    auto log = read_file_log(*record);
    if (log) logs.push_back(std::move(*log));
  }
  return logs;
}

std::vector<std::string> describe_mapping(const std::map<std::string, std::uint64_t>& how) {
  std::vector<std::string> texts;
  // The map runs in byte order of its keys, so mask 2, code 1 and tag 0 give "1 as a code" and
  // then "2 masked"; the zero is skipped.
  for (const auto& [key, count] : how) {
    if (count == 0) continue;
    const std::string n = std::to_string(count);
    if (key == "mask") {
      texts.push_back(n + " masked");
    } else if (key == "code") {
      texts.push_back(n + " as a code");
    } else if (key == "tag") {
      texts.push_back(n + " as its type");
    } else {
      // An unknown key is shown as it stands, after its number.
      texts.push_back(n + " " + key);
    }
  }
  return texts;
}

}  // namespace qlx::report
