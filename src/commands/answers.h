// Answers keep their records' keys in the order the front end's records list them (a matter's
// id, name, created, lastUsed, kinds, files; a restore's matter, pieces, text, restored, unknown;
// the runtime's ok, root, error, ocrmypdf, tesseract, languages, supportsSuspend; ...), whereas
// the JSON value type sorts keys. Keys of no record come after, in byte order.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace qlx::commands {

// Compact JSON text of `value` with the keys of each object in record order; fails only when a
// text in it is not valid UTF-8.
Result<std::string> ordered_json(const Json& value);

}  // namespace qlx::commands
