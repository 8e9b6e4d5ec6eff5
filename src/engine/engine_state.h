// The state of one tool's engine, behind the engine's own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "model/engine_meta.h"
#include "model/job.h"
#include "model/job_queue.h"
#include "model/tool_settings.h"
#include "output/output_plan.h"
#include "output/paths.h"

namespace qlx {

// Why the engine killed a worker; the worker task acts on it when the worker has exited.
enum class StopReason : unsigned char {
  none,       // the worker ended by itself
  stopped,    // by `stop`: queued again, the attempt not counted
  cancelled,  // by `cancel_jobs`: the job ends as cancelled
  stalled,    // by the stall rule: a retryable timeout
};

// A bounded list of text lines: adding to a full one drops the oldest.
class LineRing {
 public:
  explicit LineRing(std::size_t capacity) : capacity_(capacity) {}
  void push(std::string line) {
    if (lines_.size() == capacity_) lines_.pop_front();
    lines_.push_back(std::move(line));
  }
  const std::deque<std::string>& lines() const { return lines_; }
  bool empty() const { return lines_.empty(); }
  const std::string& newest() const { return lines_.back(); }

 private:
  std::size_t capacity_;
  std::deque<std::string> lines_;
};

inline constexpr std::size_t kJobLogLines = 400;
inline constexpr std::size_t kRecentErrors = 5;

// The worker's own verdict from its last "done" line.
struct WorkerDone {
  std::int32_t code = 15;
  std::string msg;
  std::optional<Json> extra;
};

// The live record of one started worker, from its start until its worker task has settled it.
struct InFlightEntry {
  OutputPlan plan;  // held from the start of the worker until the job ends
  std::vector<std::string> artifacts;
  LineRing recent_errors{kRecentErrors};
  std::optional<std::string> matter;  // the matter whose codes the worker must return
  std::optional<WorkerDone> done;
  std::optional<Json> mapping;
  std::uint64_t mark = 0;   // the job's activeMs when the worker last printed a line
  std::uint32_t pid = 0;    // the worker's process id
  std::uint32_t slots = 0;  // worker budget slots held
  bool suspended = false;
  StopReason stop = StopReason::none;
};

struct EngineState {
  ToolSettings settings;      // replaced whole by `set_settings`
  JobQueue jobs;              // the map order is the queue order
  std::uint64_t next_id = 1;  // the id the next added job gets; it only grows
  RunState state = RunState::idle;
  // Set, with the state becoming paused, when the worker runtime cannot be used or a worker
  // reports a broken installation; cleared when the queue is started.
  std::optional<std::string> fatal;
  std::map<std::uint64_t, InFlightEntry> in_flight;  // by job id

  std::unordered_map<std::uint64_t, LineRing> logs;  // each job's newest lines, memory only
  // Marks the event pump turns into events.
  std::unordered_set<std::uint64_t> dirty;  // jobs to send in the next jobs event
  std::vector<std::uint64_t> removed;       // ids removed since the last jobs event
  bool meta_dirty = false;
  bool finished = false;
  bool persist_dirty = false;  // the queue file is due at the next save check
  bool shutting_down = false;  // set by `shutdown`, never cleared: no worker starts any more

  // The id for a new job; `next_id` moves on (never wrapping).
  std::uint64_t take_next_id() {
    const std::uint64_t id = next_id;
    next_id = saturating_next(next_id);
    return id;
  }

  // Appends a line to the job's log, creating the log with its first line.
  void log(std::uint64_t id, std::string line) {
    logs.try_emplace(id, kJobLogLines).first->second.push(std::move(line));
  }
};

// An entry that holds only a worker's pid and plan, as the queue file records it.
inline InFlightEntry in_flight_entry(std::uint32_t pid, OutputPlan plan) {
  InFlightEntry entry;
  entry.pid = pid;
  entry.plan = std::move(plan);
  return entry;
}

// Copies the state, fatal text and settings; the caller holds the engine's lock.
EngineMeta capture_meta(const EngineState& state);

// What the engine's other running jobs claim: every final path of their plans and their
// per-file folders. Called with the engine's lock held, for the job `job_id` being planned.
ClaimedPaths claimed_paths(const EngineState& state, std::uint64_t job_id);

}  // namespace qlx
