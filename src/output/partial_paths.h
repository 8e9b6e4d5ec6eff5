// The paths a job's worker may leave half-written: what the queue file lists for each running
// worker, and what is deleted when a job's attempt is abandoned. Among them is the hidden second
// name an original has while the commit replaces it, which is never simply deleted: while the
// original's own path is empty it is the only copy of the user's file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "output/output_plan.h"
#include "platform/file_system.h"

namespace qlx {

// The partial folder alone when the plan has one, else every entry's partial path in order;
// then the scratch folder when there is one; then, for a plan that replaces its input, the hidden
// second name of each file its outputs replace (the input, and what was at another output's final
// path).
std::vector<std::filesystem::path> partial_paths(const OutputPlan& plan);

// The file that the hidden second name `path` stands for in a replacing plan; nothing for any
// other path.
std::optional<std::string> replaced_by_hidden(const OutputPlan& plan, const std::string& path);

// ".<name>.qlx-partial.original" beside the original, the name shortened (at a character
// boundary) so that the whole fits in a file name.
std::string hidden_original_path(const std::string& original);

// The original a hidden second name stands for, read back from the name; nothing for any other
// name. A name that was shortened to fit gives the shortened name.
std::optional<std::string> original_of_hidden(const std::string& hidden);

// Puts the file at `hidden` back at `original` when nothing is there, else removes it. Anything
// but a file at `hidden` (a link, a folder) is only removed, never followed. Errors ignored: a
// hidden original that cannot be put back stays where it is.
void settle_hidden_original(platform::FileSystem& fs, const std::string& hidden,
                            const std::string& original);

}  // namespace qlx
