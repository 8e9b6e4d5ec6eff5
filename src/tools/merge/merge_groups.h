// Merge groups: in the merge tool one job is a group, an ordered list of PDF files that one worker
// run merges into one output. Groups come into being when files and folders are added, and the
// user edits them: reorders or drops members, moves members to another group or a new one, and
// chooses a group's output. Every function here runs under the merge engine's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "engine/add_paths.h"
#include "engine/engine_state.h"

namespace qlx {

// The locked half of the merge engine's `add_paths`: forms groups from the scanned candidates by
// the settings' `grouping`, `leafFolders` and `order`, and appends them to the queue (or, with
// single grouping, to the last queued group).
void append_merge_candidates(EngineState& state, std::vector<PathCandidate> candidates,
                             AddPathsResult& result);

// The group with this id, unless it is being merged.
Result<Job*> find_group_for_edit(EngineState& state, std::uint64_t id);

// Makes `members` the group's members and keeps its input, size and status right; a finished
// group goes back to the queue. An empty list removes the group.
void set_group_inputs(EngineState& state, std::uint64_t id,
                      std::vector<std::filesystem::path> members);

// The group's members become `inputs` (each one of its members), in that order; members left out
// leave the group.
Status merge_reorder(EngineState& state, std::uint64_t group,
                     std::span<const std::filesystem::path> inputs);

// Moves the members named in `paths` to the group `to`, or to a new group at the end of the
// queue when `to` is none. A group left without members is removed.
Status merge_move(EngineState& state, std::uint64_t from, std::optional<std::uint64_t> to,
                  std::span<const std::filesystem::path> paths);

// Sets the group's chosen output, or returns it to the default naming with none.
Status merge_set_output(EngineState& state, std::uint64_t group,
                        const std::optional<std::filesystem::path>& path);

}  // namespace qlx
