/*
 * The default steps a tool inherits: checking the output settings before a start, and turning
 * scanned files into queued jobs.
 */
#include "engine/tool_hooks.h"

#include <unordered_set>

namespace qlx {

Status ToolHooks::start_checks(const ToolSettings& settings) const {
  return check_output_settings(settings.output, output_spec(tool_key()).can_replace);
}

void ToolHooks::append_candidates(EngineState& state, std::vector<PathCandidate> candidates,
                                  AddPathsResult& result) const {
  // Paths compare by their components, so "a//b.pdf" and "a/b.pdf" are one file.
  std::unordered_set<std::string> known;
  known.reserve(state.jobs.size() + candidates.size());
  for (const Job& job : state.jobs) known.insert(path_key(job.input.string()));
  for (auto& c : candidates) {
    // The insert is also the test, so a path already queued and one met twice in this batch are
    // both counted as duplicates and use up no id.
    if (!known.insert(path_key(c.path.string())).second) {
      ++result.duplicates;
      continue;
    }
    Job job;
    job.id = state.take_next_id();
    job.input = std::move(c.path);
    job.base_dir = std::move(c.base);
    job.size_bytes = c.size;
    state.dirty.insert(job.id);
    state.jobs.insert_or_assign(std::move(job));
    ++result.added;
  }
  // A batch of duplicates alone leaves the queue as it was and needs no save.
  if (result.added > 0) state.persist_dirty = true;
}

}  // namespace qlx
