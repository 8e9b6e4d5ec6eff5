// Unpacking a runtime archive (a zstd-compressed tar) into a folder of ours. Every entry must stay
// inside that folder: absolute names, ".." components, links whose target leads out of it and
// device, pipe or socket entries are refused before anything of them is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qlx::runtime_download {

// The entry's name relative to the unpack folder with "." components and repeated slashes
// dropped ("" for the folder itself), or none when it is absolute or holds "..".
std::optional<std::string> contained_entry_path(std::string_view name);

// True when a symbolic link at `entry_path` (a contained path) pointing at `target` resolves
// inside the unpack folder however its components turn out: the target is relative, its ".."
// components come only first and climb no higher than the link's own folder.
bool link_target_stays_inside(std::string_view entry_path, std::string_view target);

// Unpacks `archive` into the existing folder `into`. Failures, as the user sees them: the
// system's text when the archive cannot be opened; "The download is damaged. Try again." when it
// is not zstd data; "Can't unpack the OCR engine: {}" for an entry that cannot be read, is
// refused or cannot be written.
Status unpack_runtime_archive(const std::filesystem::path& archive,
                              const std::filesystem::path& into);

}  // namespace qlx::runtime_download
