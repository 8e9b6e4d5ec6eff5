/*
 * Forms merge groups from added files and carries out later edits to them. Candidates are split
 * into groups, sorted within each group and then among the groups, and become new jobs or join an
 * open one. Reordering and moving first look the group up, refusing one that is running, then work
 * out the new member list and hand it to `set_group_inputs`, which updates or removes the job. The
 * state's dirty, removed and persist marks record what changed.
 */
#include "tools/merge/merge_groups.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/unicode.h"
#include "natord/natord.h"
#include "output/paths.h"

namespace qlx {
namespace {

using std::filesystem::path;

constexpr std::string_view kDefaultGroupName = "Merged";

// A group before it has an id: it either becomes a job or is poured into an open one.
struct Group {
  std::vector<PathCandidate> members;
  std::optional<path> dir;  // the folder the group stands for
  std::string name;
};

// A folder path without a last part, such as "/", also gets the default name.
std::string group_name(const std::optional<path>& dir) {
  if (!dir || dir->filename().empty()) return std::string(kDefaultGroupName);
  return replace_invalid_utf8(dir->filename().string());
}

// The groups of one addition, in scan order, members unsorted.
std::vector<Group> form_groups(std::vector<PathCandidate> candidates, const MergeSettings& merge) {
  std::vector<Group> groups;
  if (merge.grouping == Grouping::single) {
    groups.push_back(Group{std::move(candidates), std::nullopt, std::string(kDefaultGroupName)});
    return groups;
  }
  std::vector<std::string> keys;  // path keys of the groups' folders; "" for loose files
  for (auto& candidate : candidates) {
    std::optional<path> dir;
    if (candidate.source) {
      // For /a/b/c.pdf found under the added folder /a, leaf folders give the group /a/b;
      // otherwise the group is /a.
      dir = merge.leaf_folders ? candidate.path.parent_path() : *candidate.source;
    }
    const std::string key = dir ? path_key(dir->string()) : std::string();
    auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) {
      keys.push_back(key);
      groups.push_back(Group{{}, dir, group_name(dir)});
      // The push may have moved the keys' storage, so the iterator is taken afresh. Keys and
      // groups grow in step, which lets one index serve both.
      it = std::prev(keys.end());
    }
    groups[static_cast<std::size_t>(it - keys.begin())].members.push_back(std::move(candidate));
  }
  return groups;
}

void order_members(Group& group, MergeOrder order) {
  if (group.members.size() < 2) return;
  std::span<PathCandidate> members(group.members);
  const auto path_of = [](const PathCandidate& c) -> const path& { return c.path; };
  if (order == MergeOrder::modified) {
    sort_by_modified(members, path_of, group.dir);
  } else {
    sort_by_name_then_path(members, path_of, group.dir);
  }
}

// Order counts: [a, b] and [b, a] differ, so the same files in another order still make a new
// group.
bool same_members(const std::vector<path>& a, const std::vector<path>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_path(a[i].string(), b[i].string())) return false;
  }
  return true;
}

std::vector<path> member_paths(const Group& group) {
  std::vector<path> paths;
  paths.reserve(group.members.size());
  for (const auto& c : group.members) paths.push_back(c.path);
  return paths;
}

// Needs a group with at least one member, since `front()` is read below. Callers keep this: an
// empty addition returns early, and a folder group is created only when a candidate goes into it.
void append_new_group(EngineState& state, const Group& group, AddPathsResult& result) {
  std::vector<path> members = member_paths(group);
  // The same files in the same order as any group, finished or not, add nothing.
  for (const Job& job : state.jobs) {
    if (same_members(job.inputs, members)) {
      result.duplicates += members.size();
      return;
    }
  }
  Job job;
  job.id = state.take_next_id();
  // Must come before the move on the next line, which takes the paths out of `members`.
  job.input = members.front();
  job.inputs = std::move(members);
  job.name = group.name;
  job.group_dir = group.dir;
  job.base_dir = group.members.front().base;
  for (const auto& c : group.members) job.size_bytes += c.size;
  result.added += job.inputs.size();
  state.dirty.insert(job.id);
  state.jobs.insert_or_assign(std::move(job));
}

// The last queued group that has members: under single grouping new files join it.
Job* open_group(EngineState& state) {
  Job* found = nullptr;
  for (Job& job : state.jobs) {
    if (job.status == JobStatus::queued && !job.inputs.empty()) found = &job;
  }
  return found;
}

// A file that can't be measured counts as 0 bytes, so one that has vanished doesn't stop an edit.
std::uint64_t member_size(const path& member) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(member, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool is_member(const std::vector<path>& members, const path& p) {
  return std::any_of(members.begin(), members.end(),
                     [&](const path& m) { return same_path(m.string(), p.string()); });
}

}  // namespace

void append_merge_candidates(EngineState& state, std::vector<PathCandidate> candidates,
                             AddPathsResult& result) {
  if (candidates.empty()) return;
  const MergeSettings& merge = state.settings.merge();
  std::vector<Group> groups = form_groups(std::move(candidates), merge);
  for (Group& group : groups) order_members(group, merge.order);
  // Folder groups by their folders' names, the loose files last.
  sort_paths_natural(std::span<Group>(groups),
                     [](const Group& g) -> const std::optional<path>& { return g.dir; });

  for (const Group& group : groups) {
    Job* open = nullptr;
    if (merge.grouping == Grouping::single && !state.jobs.empty()) open = open_group(state);
    if (!open) {
      append_new_group(state, group, result);
      continue;
    }
    // The copy grows with each accepted file, so repeats within one addition are caught too:
    // adding b, b, a to [a] gives one added and two duplicates.
    std::vector<path> members = open->inputs;
    for (const auto& c : group.members) {
      if (is_member(members, c.path)) {
        ++result.duplicates;
      } else {
        members.push_back(c.path);
        ++result.added;
      }
    }
    set_group_inputs(state, open->id, std::move(members));
  }
  if (result.added > 0) state.persist_dirty = true;
}

Result<Job*> find_group_for_edit(EngineState& state, std::uint64_t id) {
  Job* job = state.jobs.find(id);
  if (!job) return fail("No such group");
  if (is_active(job->status)) return fail("Can't change a group while it is being merged");
  return job;
}

void set_group_inputs(EngineState& state, std::uint64_t id, std::vector<path> members) {
  if (members.empty()) {
    // An unknown id changes nothing. A known one also loses its log and its pending dirty mark,
    // and is listed as removed instead.
    if (!state.jobs.erase(id)) return;
    state.logs.erase(id);
    state.dirty.erase(id);
    state.removed.push_back(id);
    state.persist_dirty = true;
    return;
  }
  Job* job = state.jobs.find(id);
  if (!job) return;
  // Sizes are measured again from the files, not adjusted by what joined or left, so the total
  // can't drift over many edits.
  job->size_bytes = 0;
  for (const auto& member : members) job->size_bytes += member_size(member);
  job->input = members.front();
  job->inputs = std::move(members);
  if (is_final(job->status)) {
    // Back in the queue; what the last run reported stays until the next run starts.
    job->status = JobStatus::queued;
    job->stage.reset();
    job->stage_total.reset();
    job->started_at.reset();
    job->finished_at.reset();
    job->stage_current = 0;
    job->progress = 0;
    job->active_ms = 0;
    job->warnings = 0;
  }
  state.dirty.insert(id);
  state.persist_dirty = true;
}

Status merge_reorder(EngineState& state, std::uint64_t group, std::span<const path> inputs) {
  auto job = find_group_for_edit(state, group);
  if (!job) return job.take_error();
  const std::vector<path>& current = (*job)->inputs;
  std::vector<path> order;
  // Drops repeats: [b, a, b] becomes [b, a]. Nothing is stored until the whole list has passed, so
  // one path from outside the group leaves it as it was.
  std::unordered_set<std::string> seen;
  for (const path& p : inputs) {
    if (!is_member(current, p)) return fail(p.string() + " isn't in this group");
    if (seen.insert(path_key(p.string())).second) order.push_back(p);
  }
  // An empty `inputs` arrives here as an empty order and removes the group.
  set_group_inputs(state, group, std::move(order));
  return {};
}

Status merge_move(EngineState& state, std::uint64_t from, std::optional<std::uint64_t> to,
                  std::span<const path> paths) {
  auto source = find_group_for_edit(state, from);
  if (!source) return source.take_error();
  // Moving files onto the group they are in would otherwise take them out of it.
  if (to == from) return {};
  std::vector<path> moving, staying;
  // Walking the members rather than `paths` keeps the moved files in their old order and ignores
  // paths that aren't in the group.
  for (const path& member : (*source)->inputs) {
    const bool named = std::any_of(paths.begin(), paths.end(), [&](const path& p) {
      return same_path(p.string(), member.string());
    });
    (named ? moving : staying).push_back(member);
  }
  if (moving.empty()) return {};

  if (!to) {
    Job job;
    job.id = state.take_next_id();
    job.name = std::string(kDefaultGroupName);
    job.base_dir = (*source)->base_dir;
    const std::uint64_t id = job.id;
    // The job enters the queue without members, because `set_group_inputs` looks it up by id and
    // then fills in its input, list and size.
    state.jobs.insert_or_assign(std::move(job));
    set_group_inputs(state, id, std::move(moving));
  } else {
    auto target = find_group_for_edit(state, *to);
    // The target is checked before either group changes, so a refusal leaves both intact.
    if (!target) return target.take_error();
    std::vector<path> members = (*target)->inputs;
    for (auto& p : moving) {
      if (!is_member(members, p)) members.push_back(std::move(p));
    }
    set_group_inputs(state, *to, std::move(members));
  }
  // The source loses its files last. Moving b from [a, b, c] to [b, d] leaves [a, c] and [b, d]: b
  // isn't doubled, yet it still leaves the source.
  set_group_inputs(state, from, std::move(staying));
  return {};
}

// Stores the choice without changing the status, so a finished group isn't queued again by this.
Status merge_set_output(EngineState& state, std::uint64_t group,
                        const std::optional<path>& output) {
  auto job = find_group_for_edit(state, group);
  if (!job) return job.take_error();
  (*job)->target = output;
  state.dirty.insert(group);
  state.persist_dirty = true;
  return {};
}

}  // namespace qlx
