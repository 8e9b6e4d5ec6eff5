#include "round_trip/mapping.h"

#include <mutex>

#include "round_trip/codes.h"
#include "round_trip/matter.h"

namespace qlx {
namespace {

bool has_known_form(const Json& mapping) {
  const Json* version = find_member(mapping, "version");
  const Json* entries = find_member(mapping, "entries");
  // A JSON integer 1 only: 1.0 or "1" come from a worker that speaks another form.
  const bool version_one = version != nullptr && version->is_number_integer() && *version == 1;
  return version_one && entries != nullptr && entries->is_array();
}

}  // namespace

Status apply_worker_mapping(MatterStore& store, std::string_view matter_id, const Json& mapping) {
  if (!has_known_form(mapping)) return fail("The worker returned codes in an unknown form");
  std::lock_guard lock(store.lock());
  auto matter = load_matter(store, matter_id);
  if (!matter) return matter.take_error();

  const CodeTable offered = code_values(*find_member(mapping, "entries"));
  for (const auto& [code, value] : mapping_code_values(matter->mapping)) {
    auto it = offered.find(code);
    // Another job added codes since this worker started: its mapping lacks them.
    if (it == offered.end() || it->second != value) {
      return fail("The codes changed while the file was processed");
    }
  }
  matter->mapping = mapping;
  matter->mapping["matter"] = matter->name;
  matter->last_used = store.now_ms();
  return encode_matter(store, *matter);
}

}  // namespace qlx
