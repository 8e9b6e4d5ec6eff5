// Which files a tool takes as PDF inputs: by name (the extension, hidden names, the engines' own
// partial outputs) and by content (the "%PDF-" marker near the start).
#pragma once

#include <filesystem>

namespace qlx {

// True when any component of the path contains ".qlx-partial": the engines' own half-written
// outputs are never inputs.
bool in_partial_folder(const std::filesystem::path& path);

// A name ending in ".pdf" (any letter case), not hidden (no leading dot), not inside a partial
// output.
bool is_pdf_name(const std::filesystem::path& path);

// One read of at most 1024 bytes holds "%PDF-". A file that cannot be opened or read gives false.
bool looks_like_pdf(const std::filesystem::path& path);

}  // namespace qlx
