// Merging the mapping a worker printed into the matter its job used.
#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "round_trip/matter.h"

namespace qlx {

// Makes the worker's mapping the matter's new mapping, but only when it has the expected form and
// still holds every pair the matter had saved unchanged; otherwise the matter file is untouched.
// Takes the store's lock around the load, the comparison and the save.
Status apply_worker_mapping(MatterStore& store, std::string_view matter_id, const Json& mapping);

}  // namespace qlx
