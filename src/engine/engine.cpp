/*
 * Runs one tool's job queue. A scheduler pass claims queued jobs and starts a worker process for
 * each, the worker's lines update the job and its in-flight entry, and the worker's end settles
 * the outcome and commits the outputs. `state_` is shared by all of this under `mutex_`; the
 * runtime configuration has its own lock. Operations mark what they changed in `dirty`, `removed`,
 * `meta_dirty` and `persist_dirty`, and `pump_pass` and `scheduler_pass` turn those marks into
 * events and a saved queue file. Stopping or cancelling a running job just records a reason and
 * kills its worker; `worker_ended` then decides the job's status.
 */
#include "engine/engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/unicode.h"
#include "engine/keep_awake.h"
#include "engine/usage_events.h"
#include "engine/worker_line.h"
#include "output/commit.h"
#include "output/paths.h"
#include "round_trip/mapping.h"

namespace qlx {
namespace {

using std::chrono::steady_clock;

std::string event_name(std::string_view tool, std::string_view topic) {
  std::string name = "engine://";
  name += tool;
  name += '/';
  name += topic;
  return name;
}

// An input a job can still read: there, not a folder and not a link.
bool input_present(const std::filesystem::path& path) {
  // `lstat` describes the link itself; `stat` would describe its target, and the link test below
  // could not match.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

// Folders that already exist are no error, so a retried job passes here too.
Status create_folders(const OutputPlan& plan) {
  std::error_code ec;
  if (plan.partial_folder) {
    std::filesystem::create_directories(*plan.partial_folder, ec);
  } else {
    for (const auto& entry : plan.entries) {
      std::filesystem::create_directories(entry.partial_path.parent_path(), ec);
      // Leaving at once keeps the error, since the next successful call would clear `ec`.
      if (ec) break;
    }
  }
  if (ec) return fail("Cannot write output folder: " + ec.message());
  return {};
}

// An unreadable file gives no value, which a caller can tell from an empty file's 0.
std::optional<std::uint64_t> size_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Splits a log message at "\n" (a "\r" before it dropped); no line for an empty text and no
// empty last line after a final "\n".
std::vector<std::string_view> message_lines(std::string_view msg) {
  std::vector<std::string_view> lines;
  while (!msg.empty()) {
    const auto nl = msg.find('\n');
    // Without a "\n" the rest of the text is the last line. "a\r\n\nb" gives "a", an empty line
    // and "b".
    std::string_view line = msg.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    msg.remove_prefix(nl + 1);
  }
  return lines;
}

std::uint32_t pages_from(double total) {
  // The negated test also turns NaN into 0. A total of 0.5 gives 0 and 12.9 gives 12.
  if (!(total >= 1)) return 0;
  // Converting a double outside the target's range is undefined behaviour, so large totals are
  // capped before the cast.
  if (total >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(total);
}

}  // namespace

// `clock`, `workers` and `trash` are dereferenced here and must not be null; `matters` is kept as
// a pointer and may be null. The tool name is read through `hooks_`, as the parameter has been
// moved from by then.
Engine::Engine(std::unique_ptr<const ToolHooks> hooks, EngineParts parts, EngineState initial)
    : hooks_(std::move(hooks)),
      tool_name_(tool_key_name(hooks_->tool_key())),
      shared_(std::move(parts.shared)),
      sink_(std::move(parts.sink)),
      wake_(std::move(parts.wake)),
      clock_(*parts.clock),
      workers_(*parts.workers),
      trash_(*parts.trash),
      matters_(parts.matters),
      queue_file_(std::move(parts.queue_path)),
      runtime_(std::move(parts.runtime)),
      state_(std::move(initial)) {
  // The signal has to exist before it is registered with the budget, so that slots released
  // elsewhere can wake this engine.
  if (!wake_) wake_ = std::make_shared<ThreadWakeSignal>();
  if (shared_.budget) shared_.budget->register_waiter(wake_);
}

std::string_view Engine::name() const {
  return tool_name_;
}

void Engine::wake() const {
  wake_->notify();
}

// Returns a copy, so a pass works with one configuration to its end even if `set_runtime` replaces
// it meanwhile.
Result<WorkerConfig> Engine::runtime_copy() const {
  std::shared_lock lock(runtime_mutex_);
  return runtime_;
}

// Reads `state_`, so the caller holds `mutex_`. The file itself is written after the lock is let
// go, which keeps slow disk work from holding up other operations.
std::optional<QueueFile::Text> Engine::build_queue_text() {
  auto text = queue_file_.build(state_);
  if (!text) return std::nullopt;  // a path that is not UTF-8: the old file stays
  return std::move(*text);
}

// Call this without `mutex_`, which it takes itself after a failed save. Setting `persist_dirty`
// again makes a later scheduler pass try once more.
void Engine::save_text(const std::optional<QueueFile::Text>& text) {
  if (!text) return;
  if (!queue_file_.save(*text)) {
    std::lock_guard lock(mutex_);
    state_.persist_dirty = true;
  }
}

// --- Operations on the whole engine ----------------------------------------------------------

Status Engine::start() {
  auto runtime = runtime_copy();
  if (!runtime) return runtime.take_error();
  {
    std::lock_guard lock(mutex_);
    // After a shutdown no worker may start again, and the queue file has been written for the
    // next run: starting now would silently do nothing.
    if (state_.shutting_down) return fail("Restart the app to continue");
    // The checks come before the changes below, so a refused start leaves the earlier fatal
    // message and run state as they were.
    if (auto checks = hooks_->start_checks(state_.settings); !checks) return checks;
    state_.fatal.reset();
    if (state_.state == RunState::paused) {
      for (auto& [id, entry] : state_.in_flight) {
        // Just the workers that `pause` managed to suspend are resumed; one that ran on is still
        // marked as running.
        if (!entry.suspended) continue;
        workers_.resume_worker(entry.pid);
        entry.suspended = false;
        if (Job* job = state_.jobs.find(id)) job->status = JobStatus::running;
        state_.dirty.insert(id);
      }
    }
    state_.state = RunState::running;
    state_.meta_dirty = true;
    state_.persist_dirty = true;
  }
  wake();
  return {};
}

// Suspended workers keep their in-flight entries and their slots, so paused jobs still count
// against the parallel limit and the shared budget.
void Engine::pause() {
  std::lock_guard lock(mutex_);
  if (state_.state != RunState::running) return;
  state_.state = RunState::paused;
  for (auto& [id, entry] : state_.in_flight) {
    if (entry.suspended) continue;
    if (!workers_.suspend_worker(entry.pid)) continue;  // it runs on; its task handles its end
    entry.suspended = true;
    if (Job* job = state_.jobs.find(id)) job->status = JobStatus::paused;
    state_.dirty.insert(id);
  }
  if (shared_.keep_awake) set_engine_busy(*shared_.keep_awake, this, false);
  state_.meta_dirty = true;
  state_.persist_dirty = true;
}

// The entries stay in `in_flight` with their reason. The jobs go back to the queue in
// `worker_ended`, which also deletes their partial files and releases their slots.
void Engine::stop() {
  std::lock_guard lock(mutex_);
  state_.state = RunState::idle;
  for (auto& [id, entry] : state_.in_flight) {
    entry.stop = StopReason::stopped;
    workers_.kill_worker(entry.pid);
  }
  if (shared_.keep_awake) set_engine_busy(*shared_.keep_awake, this, false);
  state_.meta_dirty = true;
  state_.persist_dirty = true;
}

Status Engine::set_settings(const Json& value) {
  // Read before the lock is taken; a value that is refused leaves the current settings untouched.
  auto incoming = read_incoming_settings(hooks_->tool_key(), value);
  if (!incoming) return incoming.take_error();
  {
    std::lock_guard lock(mutex_);
    normalize_settings(*incoming);
    state_.settings = std::move(*incoming);
    state_.persist_dirty = true;
  }
  // A raised parallel limit may let more jobs start at once.
  wake();
  return {};
}

// A paused engine with suspended workers is busy too, as their entries remain.
bool Engine::is_busy() {
  std::lock_guard lock(mutex_);
  return !state_.in_flight.empty();
}

// Settles the running jobs itself instead of waiting for their workers to end. A later
// `worker_ended` finds no entry and leaves the job alone. The queue text is built after the jobs
// are requeued, so the next run finds them queued and not running.
void Engine::shutdown() {
  std::optional<QueueFile::Text> text;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the rest, so a scheduler pass that follows starts no worker.
    state_.shutting_down = true;
    auto entries = std::move(state_.in_flight);
    // A moved-from container is valid but not guaranteed to be empty.
    state_.in_flight.clear();
    for (auto& [id, entry] : entries) {
      workers_.kill_worker(entry.pid);
      if (shared_.budget) shared_.budget->release_slots(entry.slots);
      delete_partials(entry.plan);
      if (Job* job = state_.jobs.find(id)) requeue_job(*job);
    }
    if (shared_.keep_awake) set_engine_busy(*shared_.keep_awake, this, false);
    text = build_queue_text();
  }
  if (text) (void)queue_file_.save(*text);
}

void Engine::set_runtime(Result<WorkerConfig> runtime) {
  {
    std::unique_lock lock(runtime_mutex_);
    runtime_ = std::move(runtime);
  }
  // The scheduler copies the configuration anew in each pass, so waking it is enough for the
  // change to be picked up.
  wake();
}

// --- Job resets --------------------------------------------------------------------------------

void Engine::requeue_job(Job& job) {
  job.status = JobStatus::queued;
  clear_attempt_progress(job);
  // An interrupted attempt does not count: a job stopped during attempt 2 goes back to 1 and
  // starts again as attempt 2. Zero stays zero.
  if (job.attempts > 0) --job.attempts;
}

// Unlike `requeue_job`, this keeps the attempt count, without which the retry limit in `fail_job`
// would not be reached.
void Engine::retry_reset(Job& job) {
  job.status = JobStatus::queued;
  clear_attempt_progress(job);
}

// Settles a job for which no worker was started. `start_next_job` calls it with `mutex_` held and
// has already marked the job dirty.
void Engine::finish_job(std::uint64_t id, JobStatus status, std::optional<ErrorKind> kind,
                        std::string message) {
  Job* job = state_.jobs.find(id);
  if (!job) return;
  job->status = status;
  job->error_kind = kind;
  job->message = std::move(message);
  job->finished_at = clock_.unix_time_ms();
  state_.persist_dirty = true;
  // Comes last, so that it finds the job's final status, message and time in the state.
  on_job_finished(hooks_->tool_key(), state_, id, shared_.usage.get());
}

// --- Operations on chosen jobs -------------------------------------------------------------

void Engine::cancel_jobs(std::span<const std::uint64_t> ids) {
  std::lock_guard lock(mutex_);
  for (std::uint64_t id : ids) {
    if (auto it = state_.in_flight.find(id); it != state_.in_flight.end()) {
      // A job with a worker is only marked here; `worker_ended` sets its status and removes its
      // partial files. A queued job has no worker end to wait for and is settled below.
      it->second.stop = StopReason::cancelled;
      workers_.kill_worker(it->second.pid);
      continue;
    }
    Job* job = state_.jobs.find(id);
    if (job && job->status == JobStatus::queued) {
      job->status = JobStatus::cancelled;
      job->message = "Cancelled";
      state_.dirty.insert(id);
    }
  }
  state_.persist_dirty = true;
}

void Engine::retry_jobs(std::span<const std::uint64_t> ids) {
  {
    std::lock_guard lock(mutex_);
    for (std::uint64_t id : ids) {
      Job* job = state_.jobs.find(id);
      // Unknown ids and jobs that are not in a final state are skipped, so a job that still has a
      // worker is not reset under it.
      if (!job || !is_final(job->status)) continue;
      retry_reset(*job);
      job->message.reset();
      job->output.reset();
      job->output_size.reset();
      job->extra = nullptr;
      job->error_kind.reset();
      job->outputs.clear();
      // A retry asked for by the user starts with the full retry allowance again; `retry_reset`
      // alone would keep the old count.
      job->attempts = 0;
      state_.dirty.insert(id);
    }
    state_.persist_dirty = true;
  }
  wake();
}

void Engine::retry_failed() {
  std::vector<std::uint64_t> failed;
  {
    std::lock_guard lock(mutex_);
    for (const Job& job : state_.jobs) {
      if (job.status == JobStatus::failed) failed.push_back(job.id);
    }
  }
  // `retry_jobs` takes `mutex_` itself, so the ids are collected in a scope that has ended by now.
  // It checks each job's status again, which covers changes in between.
  retry_jobs(failed);
}

void Engine::remove_jobs(std::span<const std::uint64_t> ids) {
  std::lock_guard lock(mutex_);
  for (std::uint64_t id : ids) {
    const Job* job = state_.jobs.find(id);
    // An active job may have a worker that still reports to it; it has to be cancelled or finished
    // before it can be removed.
    if (!job || is_active(job->status)) continue;
    state_.jobs.erase(id);
    state_.logs.erase(id);
    // The id moves from `dirty` to `removed`, so the next pump pass reports the job as gone and
    // not as changed.
    state_.dirty.erase(id);
    state_.removed.push_back(id);
  }
  state_.persist_dirty = true;
}

void Engine::prioritize_jobs(std::span<const std::uint64_t> ids) {
  std::lock_guard lock(mutex_);
  // `front` is the job at the front position (the end when every job is in front of it); list
  // iterators stay valid while jobs move.
  auto front = state_.jobs.begin();
  std::unordered_set<std::uint64_t> moved;
  auto id_at = [&](JobQueue::iterator it) {
    return it == state_.jobs.end() ? std::nullopt : std::optional<std::uint64_t>(it->id);
  };
  // With the queue A B C D, all queued, and the ids C, A: C goes before A, then A is itself at the
  // front position and is stepped over. The result is C A B D, in the order of the ids.
  for (std::uint64_t id : ids) {
    const Job* job = state_.jobs.find(id);
    // A job that is not queued keeps its place in the list, though queued jobs may be moved ahead
    // of it.
    if (!job || job->status != JobStatus::queued) continue;
    if (!moved.insert(id).second) {
      // Already ahead of the front position: taking it out shifts the front job one place up,
      // so the position it goes to is just after that job.
      auto after = front == state_.jobs.end() ? front : std::next(front);
      state_.jobs.move_before(id, id_at(after));
      front = after;
    } else if (front != state_.jobs.end() && front->id == id) {
      ++front;
    } else {
      state_.jobs.move_before(id, id_at(front));
    }
  }
  state_.persist_dirty = true;
  // Moving one job shifts others as well. Sending all of them in queue order lets the page see the
  // new order.
  for (const Job& job : state_.jobs) state_.dirty.insert(job.id);
}

void Engine::clear_jobs(std::span<const JobStatus> statuses) {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const Job& job : state_.jobs) {
      if (std::find(statuses.begin(), statuses.end(), job.status) != statuses.end()) {
        ids.push_back(job.id);
      }
    }
  }
  // `remove_jobs` locks again and applies its own test, so an active job stays even when its
  // status is among those given.
  remove_jobs(ids);
}

// Copies the state under the lock and builds the JSON after it, so a long queue does not hold up
// the workers' lines. Null is returned when the JSON cannot be built.
Json Engine::get_snapshot() {
  EngineMeta meta;
  std::vector<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    meta = capture_meta(state_);
    jobs = state_.jobs.to_vector();
  }
  auto value = meta_value(meta);
  if (!value) return nullptr;
  if (!put_jobs_field(*value, "jobs", jobs)) return nullptr;
  return std::move(*value);
}

std::vector<std::string> Engine::job_log(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = state_.logs.find(id);
  if (it == state_.logs.end()) return {};
  // The lines are copied while the lock is held, since the log can change as soon as it is
  // released.
  return {it->second.lines().begin(), it->second.lines().end()};
}

AddPathsResult Engine::add_paths(std::span<const std::filesystem::path> paths) {
  AddPathsResult result;
  // The scan reads the disk and can take long on a large folder, so it is finished before `mutex_`
  // is taken.
  auto candidates = scan_paths(paths, result.ignored);
  {
    std::lock_guard lock(mutex_);
    hooks_->append_candidates(state_, std::move(candidates), result);
  }
  wake();
  return result;
}

Status Engine::merge_reorder(std::uint64_t group, std::span<const std::filesystem::path> order) {
  std::lock_guard lock(mutex_);
  return hooks_->merge_reorder(state_, group, order);
}

Status Engine::merge_move(std::uint64_t from, std::optional<std::uint64_t> to,
                          std::span<const std::filesystem::path> paths) {
  std::lock_guard lock(mutex_);
  return hooks_->merge_move(state_, from, to, paths);
}

Status Engine::merge_set_output(std::uint64_t group,
                                const std::optional<std::filesystem::path>& output) {
  std::lock_guard lock(mutex_);
  return hooks_->merge_set_output(state_, group, output);
}

// --- Event pump ------------------------------------------------------------------------------

void Engine::pump_pass() {
  // Changes are taken out under the lock and sent after it, so the sink never runs with `mutex_`
  // held. Whatever changes in between is marked afresh and goes out with the next pass.
  std::vector<Job> upserts;
  std::vector<std::uint64_t> removed;
  std::optional<EngineMeta> meta;
  std::optional<Json> finished;
  {
    std::lock_guard lock(mutex_);
    // Upserts go out in queue order, so a page that appends new ids shows the processing order.
    auto dirty = std::exchange(state_.dirty, {});
    std::size_t listed = 0;
    // Ids marked dirty whose job has since left the queue are not counted.
    for (std::uint64_t id : dirty) listed += state_.jobs.contains(id);
    upserts.reserve(listed);
    // Needs no end test: `listed` counts ids that are in the queue, so the last of them is met
    // before `it` reaches the end. With nothing listed the loop does not run.
    for (auto it = state_.jobs.begin(); upserts.size() < listed; ++it) {
      if (dirty.contains(it->id)) upserts.push_back(*it);
    }
    removed = std::exchange(state_.removed, {});
    // Reading and clearing the flag in one step under the lock means that no change is lost
    // between the two.
    if (std::exchange(state_.meta_dirty, false)) meta = capture_meta(state_);
    if (std::exchange(state_.finished, false)) {
      // The totals cover the whole queue, including jobs still listed from earlier runs.
      std::uint64_t done = 0, failed = 0, skipped = 0;
      for (const Job& job : state_.jobs) {
        done += job.status == JobStatus::done;
        failed += job.status == JobStatus::failed;
        skipped += job.status == JobStatus::skipped;
      }
      finished = Json{{"done", done}, {"failed", failed}, {"skipped", skipped}};
    }
  }
  if (!upserts.empty() || !removed.empty()) {
    Json payload = Json::object();
    payload["removed"] = removed;
    // A list that cannot be turned into JSON is sent as a null payload; the event itself still
    // goes out.
    if (!put_jobs_field(payload, "upserts", upserts)) payload = nullptr;
    sink_->emit(event_name(tool_name_, "jobs"), payload);
  }
  if (meta) {
    auto payload = meta_value(*meta);
    sink_->emit(event_name(tool_name_, "meta"), payload ? std::move(*payload) : Json(nullptr));
  }
  // Sent after the job and meta events of the same pass, so the page has the final states before
  // it hears of the end.
  if (finished) {
    sink_->emit(event_name(tool_name_, "finished"), *finished);
    sink_->request_attention();
  }
}

// --- Scheduler ---------------------------------------------------------------------------------

SchedulerTimes Engine::scheduler_start_times() {
  // Both times start at now, so the first accounting is due after 900 ms and the first save after
  // 2 seconds.
  const auto now = clock_.steady_now();
  return SchedulerTimes{now, now};
}

void Engine::account_active_time(steady_clock::time_point now, steady_clock::time_point last) {
  // A negative difference is raised to 0 first; cast to an unsigned type it would become a huge
  // time and stall every running job.
  const auto elapsed = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
  // Widened before the multiplication, so the product is 64 bits wide. 10 minutes give 600000 ms,
  // and 0 turns the stall check off.
  const std::uint64_t limit_ms =
      static_cast<std::uint64_t>(state_.settings.engine.stall_timeout_min) * 60000;
  for (auto& [id, entry] : state_.in_flight) {
    Job* job = state_.jobs.find(id);
    // Suspended time does not count, so a long pause cannot make a job look stalled. A worker
    // already being stopped is left out too, and so is not killed a second time.
    if (!job || job->status != JobStatus::running || entry.suspended ||
        entry.stop != StopReason::none) {
      continue;
    }
    job->active_ms += elapsed;
    state_.dirty.insert(id);
    // `mark` is the active time at the worker's last line. With a mark of 120000 and 780000 ms now
    // active, the worker has been silent for 660000 ms, which exceeds a limit of 10 minutes.
    const std::uint64_t silent = job->active_ms > entry.mark ? job->active_ms - entry.mark : 0;
    if (limit_ms != 0 && silent > limit_ms) {
      entry.stop = StopReason::stalled;
      workers_.kill_worker(entry.pid);
    }
  }
}

// Accounts time, saves, then starts jobs, letting go of `mutex_` between the steps. The caller
// gets each started process with its request text, and `worker_ended` has to be called for each
// one to free its entry and slots.
std::vector<StartedWorker> Engine::scheduler_pass(SchedulerTimes& times) {
  const auto now = clock_.steady_now();
  using std::chrono::milliseconds;

  if (now - times.last_accounting >= milliseconds(900)) {
    std::lock_guard lock(mutex_);
    // The time that really passed is added, so a pass that comes late, after 2500 ms, still counts
    // all of it.
    account_active_time(now, times.last_accounting);
    times.last_accounting = now;
  }

  if (now - times.last_save >= std::chrono::seconds(2)) {
    std::optional<QueueFile::Text> text;
    {
      std::lock_guard lock(mutex_);
      // The flag is cleared before the file is written, so a change made during the write sets it
      // again for the next save.
      if (std::exchange(state_.persist_dirty, false)) text = build_queue_text();
    }
    save_text(text);
    times.last_save = now;
  }

  std::vector<StartedWorker> started;
  auto runtime = runtime_copy();
  std::lock_guard lock(mutex_);
  // Tested before the runtime, so an engine that is idle or paused does not turn a bad
  // configuration into a fatal message.
  if (state_.state != RunState::running || state_.shutting_down) return started;
  if (!runtime) {
    state_.fatal = runtime.error();
    state_.state = RunState::paused;
    state_.meta_dirty = true;
    if (shared_.keep_awake) set_engine_busy(*shared_.keep_awake, this, false);
    return started;
  }
  dispatch(*runtime, started);
  // Has to follow `dispatch`: jobs that failed or were skipped without a worker are final by now,
  // and a queue of nothing else finishes in this same pass.
  idle_check();
  return started;
}

void Engine::dispatch(const WorkerConfig& config, std::vector<StartedWorker>& started) {
  const std::uint32_t limit = hooks_->parallel_limit(state_.settings);
  // Kept across the calls, so a job already dealt with in this pass is not looked at again. The
  // lock is held throughout, so the position stays valid.
  auto next = state_.jobs.begin();
  // Workers that were told to stop but have not ended yet still take up a place.
  while (state_.in_flight.size() < limit && state_.state == RunState::running) {
    if (!start_next_job(config, next, started)) break;
  }
}

// False ends the dispatch: no job is queued or no slots are free. True means a job was dealt with,
// even if it failed or was skipped, so one bad job does not hold up those behind it. The slots
// taken here go to the in-flight entry on success and are given back on each earlier return.
bool Engine::start_next_job(const WorkerConfig& config, JobQueue::iterator& next,
                            std::vector<StartedWorker>& started) {
  while (next != state_.jobs.end() && next->status != JobStatus::queued) ++next;
  if (next == state_.jobs.end()) return false;
  Job& job = *next;
  const std::uint64_t id = job.id;

  std::uint32_t slots = 0;
  if (shared_.budget) {
    const auto grant = shared_.budget->acquire_slots(hooks_->job_slots(state_.settings));
    if (!grant.granted) return false;  // a release of slots wakes the scheduler
    slots = grant.held;
  }
  auto give_back = [&] {
    if (shared_.budget) shared_.budget->release_slots(slots);
  };
  // Marked once for all the ways out below, since `finish_job` does not do it.
  state_.dirty.insert(id);

  // A job with several inputs needs all of them; the first one missing fails the whole job and is
  // named in its message.
  if (!job.inputs.empty()) {
    for (const auto& member : job.inputs) {
      if (!input_present(member)) {
        finish_job(id, JobStatus::failed, ErrorKind::missing_input,
                   "Source file no longer exists: " + file_name_of(member.string()));
        give_back();
        return true;
      }
    }
  } else if (!input_present(job.input)) {
    finish_job(id, JobStatus::failed, ErrorKind::missing_input, "Input file no longer exists");
    give_back();
    return true;
  }

  // Planning and adding the in-flight entry happen under one hold of `mutex_`, so no other job can
  // claim an output path in between.
  const ClaimedPaths reserved = claimed_paths(state_, id);
  auto planned = hooks_->plan_job(job, state_.settings, reserved);
  if (auto* skip = std::get_if<PlanSkip>(&planned)) {
    finish_job(id, JobStatus::skipped, ErrorKind::output_exists,
               "Output already exists: " + file_name_of(skip->path));
    give_back();
    return true;
  }
  if (auto* error = std::get_if<Error>(&planned)) {
    finish_job(id, JobStatus::failed, ErrorKind::output_error, error->message);
    give_back();
    return true;
  }
  OutputPlan plan = std::move(std::get<OutputPlan>(planned));

  delete_partials(plan);  // what an earlier attempt of this job left has the same names
  if (auto folders = create_folders(plan); !folders) {
    finish_job(id, JobStatus::failed, ErrorKind::output_error, folders.error());
    give_back();
    return true;
  }

  // The request is built and turned into text before the process starts, so one that cannot be
  // written costs no worker.
  auto request = hooks_->build_request(job, plan, state_.settings);
  std::optional<std::string> text;
  if (request) {
    request->object["tool"] = tool_name_;
    if (auto dumped = dump_json(request->object)) text = std::move(*dumped);
  }
  if (!request || !text) {
    delete_partials(plan);
    finish_job(id, JobStatus::failed, ErrorKind::output_error,
               request ? "The file's path can't be passed to the worker" : request.error());
    give_back();
    return true;
  }

  auto process = workers_.start_worker(config, hooks_->worker_noun());
  if (!process) {
    // The folders were made before the start, so they have to be cleared away again when no worker
    // runs.
    delete_partials(plan);
    finish_job(id, JobStatus::failed, ErrorKind::crashed, process.error());
    give_back();
    return true;
  }

  job.status = JobStatus::running;
  // Counted only now that a process exists; the failures above use up no attempt.
  ++job.attempts;
  clear_attempt_progress(job);
  job.started_at = clock_.unix_time_ms();
  job.stage = "Starting";
  // After a retry the job still shows "Retrying after: ..." up to this point. Results of an
  // earlier attempt must not show beside the new one.
  job.message.reset();
  job.error_kind.reset();
  job.output.reset();
  job.output_size.reset();
  job.extra = nullptr;
  job.outputs.clear();
  state_.log(id, "── attempt " + std::to_string(job.attempts) + ": " + job.input.string());
  state_.persist_dirty = true;

  InFlightEntry entry;
  entry.plan = std::move(plan);
  entry.matter = std::move(request->matter);
  // The pid is copied before the process is moved into `started`; pausing, stopping and cancelling
  // reach the worker through it.
  entry.pid = process->pid;
  entry.slots = slots;
  state_.in_flight.insert_or_assign(id, std::move(entry));
  started.push_back(StartedWorker{id, std::move(*process), std::move(*text)});
  return true;
}

void Engine::idle_check() {
  const bool busy = !state_.in_flight.empty() && state_.state == RunState::running;
  if (state_.in_flight.empty() && state_.state == RunState::running) {
    // Jobs can be queued with none in flight when the shared budget granted no slots. The engine
    // then stays running and waits for a release.
    const bool queued = std::any_of(state_.jobs.begin(), state_.jobs.end(),
                                    [](const Job& j) { return j.status == JobStatus::queued; });
    if (!queued) {
      state_.state = RunState::idle;
      state_.meta_dirty = true;
      state_.finished = true;
      state_.persist_dirty = true;
    }
  }
  // `busy` was worked out before the state could turn idle, but is false in that case anyway
  // because nothing is in flight.
  if (shared_.keep_awake) set_engine_busy(*shared_.keep_awake, this, busy);
}

// --- Worker lines ------------------------------------------------------------------------------

void Engine::worker_stdout_line(std::uint64_t job_id, std::string_view raw) {
  const std::string_view line = worker_line::trim_end(raw);
  std::lock_guard lock(mutex_);
  auto it = state_.in_flight.find(job_id);
  Job* job = state_.jobs.find(job_id);
  // A line that arrives after shutdown or a task failure took the entry is dropped.
  if (it == state_.in_flight.end() || !job) return;
  InFlightEntry& entry = it->second;
  // Any line counts as a sign of life, even one that is not understood, and restarts the stall
  // time.
  entry.mark = job->active_ms;
  state_.dirty.insert(job_id);

  auto message = worker_line::parse(line);
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, worker_line::NotJson>) {
          state_.log(job_id, replace_invalid_utf8(line));
        } else if constexpr (std::is_same_v<M, worker_line::Log>) {
          if (m.level == "WARNING") ++job->warnings;
          // Kept as a fallback: the newest one becomes the job's message if the worker ends
          // without a message of its own.
          if (m.level == "ERROR" || m.level == "CRITICAL") entry.recent_errors.push(m.msg);
          for (auto piece : message_lines(m.msg)) {
            state_.log(job_id, "[" + m.level + "] " + std::string(piece));
          }
        } else if constexpr (std::is_same_v<M, worker_line::Stage>) {
          if (m.total && m.unit == "page" && *m.total >= 1) {
            // The largest page total seen is kept, so a later stage that covers fewer pages does
            // not lower the count.
            job->pages = std::max(job->pages.value_or(0), pages_from(*m.total));
          }
          const auto band = hooks_->stage_band(m.desc);
          // Progress moves forward only. A stage whose band starts lower than the present value
          // leaves it unchanged.
          job->progress = std::max(job->progress, band.first);
          job->stage = m.desc;
          job->stage_total =
              m.total && *m.total > 0 ? std::optional<double>(*m.total) : std::nullopt;
          job->stage_current = 0;
        } else if constexpr (std::is_same_v<M, worker_line::Progress>) {
          // A positive total in the line itself comes first, then the one announced with the
          // stage. With neither, the progress stays as it is.
          const std::optional<double> total = m.total && *m.total > 0 ? m.total : job->stage_total;
          if (std::isfinite(m.current)) job->stage_current = m.current;
          if (!job->stage || !total) return;
          const auto band = hooks_->stage_band(*job->stage);
          const double fraction = std::clamp(m.current / *total, 0.0, 1.0);
          // For a band from 0.2 to 0.6, 5 of 10 gives 0.2 + 0.4 * 0.5 = 0.4.
          const double candidate = band.first + (band.second - band.first) * fraction;
          if (std::isfinite(candidate)) job->progress = std::max(job->progress, candidate);
        } else if constexpr (std::is_same_v<M, worker_line::Mapping>) {
          // Only held here; `settle_outcome` applies it once the job has succeeded.
          entry.mapping = std::move(m.mapping);
        } else if constexpr (std::is_same_v<M, worker_line::Artifact>) {
          if (m.path) entry.artifacts.push_back(std::move(*m.path));
        } else if constexpr (std::is_same_v<M, worker_line::Done>) {
          // Only recorded: the job is settled when the process ends, and lines may still follow.
          entry.done = WorkerDone{m.code, std::move(m.msg), std::move(m.extra)};
        }
      },
      message);
}

void Engine::worker_stderr_line(std::uint64_t job_id, std::string_view raw) {
  const std::string line = replace_invalid_utf8(worker_line::trim_end(raw));
  // Blank lines are neither logged nor taken as a sign of life.
  if (trim_white_space(line).empty()) return;
  std::lock_guard lock(mutex_);
  auto it = state_.in_flight.find(job_id);
  Job* job = state_.jobs.find(job_id);
  if (it != state_.in_flight.end() && job) {
    it->second.mark = job->active_ms;
    // Output on stderr counts as a possible reason for a failure, like an error in the worker's
    // log.
    it->second.recent_errors.push(line);
  }
  // Logged even when the entry is gone, unlike a line on stdout.
  state_.log(job_id, "[stderr] " + line);
}

// --- Worker end --------------------------------------------------------------------------------

void Engine::worker_ended(std::uint64_t job_id, std::optional<std::uint32_t> pid,
                          std::optional<int> exit_code) {
  if (pid) workers_.unregister_worker(*pid);
  {
    std::lock_guard lock(mutex_);
    // Taking the entry out settles the job once and frees its place in the parallel limit. The
    // node keeps the entry alive until the end of this scope.
    auto node = state_.in_flight.extract(job_id);
    if (node.empty()) {
      // Shutdown took the entry and settled the job already.
    } else {
      InFlightEntry& entry = node.mapped();
      if (shared_.budget) shared_.budget->release_slots(entry.slots);
      state_.dirty.insert(job_id);
      state_.persist_dirty = true;
      Job* job = state_.jobs.find(job_id);
      if (!job) {
        delete_partials(entry.plan);
      } else {
        job->finished_at = clock_.unix_time_ms();
        job->stage.reset();
        // A recorded reason wins over what the worker reported: if a job is cancelled just as its
        // worker finishes, its output is not committed.
        switch (entry.stop) {
          case StopReason::stopped:
            delete_partials(entry.plan);
            requeue_job(*job);
            break;
          case StopReason::cancelled:
            delete_partials(entry.plan);
            job->status = JobStatus::cancelled;
            job->message = "Cancelled";
            break;
          case StopReason::stalled:
            // Retryable, so a stall uses up an attempt and the job may run again while
            // `max_retries` allows it.
            fail_job(*job,
                     outcome::Failure{"No progress for " +
                                          std::to_string(state_.settings.engine.stall_timeout_min) +
                                          " min — stopped",
                                      true, ErrorKind::timeout});
            delete_partials(entry.plan);
            break;
          case StopReason::none: {
            WorkerEnd end;
            // The code in the worker's own last message is used before the exit code of the
            // process, which serves when no such message came.
            if (entry.done) {
              end.code = entry.done->code;
              if (!entry.done->msg.empty()) end.msg = entry.done->msg;
              end.extra = entry.done->extra;
            } else {
              end.code = exit_code;
            }
            if (!end.msg && !entry.recent_errors.empty()) end.msg = entry.recent_errors.newest();
            end.artifacts = std::move(entry.artifacts);
            settle_outcome(*job, entry, hooks_->outcome(end, entry.plan));
            break;
          }
        }
        on_job_finished(hooks_->tool_key(), state_, job_id, shared_.usage.get());
      }
    }
  }
  // The freed place and slots may let the next job start. Done after the lock is released, so the
  // woken scheduler need not wait for it.
  wake();
}

void Engine::fail_job(Job& job, const outcome::Failure& failure) {
  state_.log(job.id, "[FAILED] " + failure.text);
  // `attempts` already includes the one that failed. With `max_retries` 2, attempts 1 and 2 are
  // retried and the third failure is final; with 0 the first one is.
  if (failure.retryable && job.attempts <= state_.settings.engine.max_retries) {
    retry_reset(job);
    job.message = "Retrying after: " + failure.text;
  } else {
    job.status = JobStatus::failed;
    job.error_kind = failure.kind;
    job.message = failure.text;
  }
}

// A success can still turn into something else, first through `before_commit` and then through a
// failed mapping or commit. `result` is replaced in that case and falls through to the branches at
// the end, which delete the partial files and set the status. The caller holds `mutex_`.
void Engine::settle_outcome(Job& job, InFlightEntry& entry, WorkerOutcome result) {
  if (auto* success = std::get_if<outcome::Success>(&result)) {
    const ClaimedPaths reserved = claimed_paths(state_, job.id);
    if (auto changed =
            hooks_->before_commit(job, entry.plan, *success, state_.settings, reserved)) {
      result = std::move(*changed);
    }
  }
  // Looked up again, because the hook may have replaced the success and the earlier pointer would
  // then be stale.
  if (auto* success = std::get_if<outcome::Success>(&result)) {
    std::optional<outcome::Failure> failure;
    // The mapping is applied before the commit, so no output is put in its final place while the
    // codes that belong to it are missing.
    if (entry.matter) {
      if (!entry.mapping) {
        failure = outcome::Failure{"The worker returned no codes", true, ErrorKind::output_error};
      } else if (!matters_) {
        failure = outcome::Failure{"The key folder isn't set up", true, ErrorKind::output_error};
      } else if (auto applied = apply_worker_mapping(*matters_, *entry.matter, *entry.mapping);
                 !applied) {
        failure = outcome::Failure{applied.error(), true, ErrorKind::output_error};
      }
    }
    std::optional<std::string> warning;
    if (!failure) {
      auto committed = commit_outputs(entry.plan, job.input.string(), trash_);
      if (!committed) {
        failure = outcome::Failure{committed.error(), true, ErrorKind::output_error};
      } else {
        warning = std::move(*committed);
      }
    }
    if (failure) {
      result = std::move(*failure);
    } else {
      job.status = JobStatus::done;
      job.progress = 1;
      job.output = entry.plan.output;
      // Told only once it is written: a failed attempt's log names no output that never was.
      state_.log(job.id, "── output: " + entry.plan.output.string());
      job.outputs.clear();
      // Single files are listed only for a job that worked in a partial folder; for others
      // `output` alone names the result.
      if (entry.plan.partial_folder) {
        for (const auto& planned : entry.plan.entries) job.outputs.push_back(planned.final_path);
      }
      // Stays empty unless the size of at least one required file can be read. Required files of
      // 300 and 200 bytes with an optional one of 50 give 500.
      std::optional<std::uint64_t> total;
      for (const auto& planned : entry.plan.entries) {
        if (planned.optional) continue;
        if (auto size = size_of(planned.final_path)) total = total.value_or(0) + *size;
      }
      job.output_size = total;
      std::optional<std::string> message = hooks_->summary(*success);
      if (!message) message = success->note;
      // A warning of the commit (a backup where the Trash failed) is never dropped.
      if (warning) message = message ? *message + " · " + *warning : *warning;
      job.message = std::move(message);
      job.extra = success->extra ? std::move(*success->extra) : Json(nullptr);
      return;
    }
  }
  if (auto* skip = std::get_if<outcome::Skip>(&result)) {
    delete_partials(entry.plan);
    job.extra = skip->extra ? std::move(*skip->extra) : Json(nullptr);
    job.status = JobStatus::skipped;
    job.error_kind = skip->kind;
    job.message = skip->text;
  } else if (auto* failure = std::get_if<outcome::Failure>(&result)) {
    delete_partials(entry.plan);
    fail_job(job, *failure);
  } else if (auto* fatal = std::get_if<outcome::Fatal>(&result)) {
    delete_partials(entry.plan);
    // The attempt is not counted, and the job waits in the queue for the next start.
    requeue_job(job);
    job.message = fatal->text;
    if (state_.state == RunState::running) {
      // Other workers are not suspended here; they run to their end while no new ones are started.
      // A later `start` skips them as they are not marked suspended.
      state_.state = RunState::paused;
      if (shared_.keep_awake) set_engine_busy(*shared_.keep_awake, this, false);
    }
    state_.fatal = fatal->text;
    state_.meta_dirty = true;
  }
}

// --- Faults of the engine's tasks ----------------------------------------------------------------

void Engine::task_failed(std::string_view task, std::string_view what,
                         std::optional<std::uint64_t> job_id) noexcept {
  // Printed before anything that can throw. The views need not end in a null character, so their
  // lengths are passed along.
  std::fprintf(stderr, "%s %.*s: %.*s\n", tool_name_.c_str(), static_cast<int>(task.size()),
               task.data(), static_cast<int>(what.size()), what.data());
  try {
    std::optional<std::uint32_t> ended_worker;
    {
      std::lock_guard lock(mutex_);
      if (job_id) {
        // Once the entry is out, a later `worker_ended` for this job finds nothing and cannot
        // release the slots a second time.
        auto node = state_.in_flight.extract(*job_id);
        if (!node.empty()) {
          InFlightEntry& entry = node.mapped();
          workers_.kill_worker(entry.pid);
          ended_worker = entry.pid;
          if (shared_.budget) shared_.budget->release_slots(entry.slots);
          delete_partials(entry.plan);
          // The fault lies with the engine's task and not with the job, so the job goes back to
          // the queue without losing an attempt.
          if (Job* job = state_.jobs.find(*job_id)) requeue_job(*job);
          state_.dirty.insert(*job_id);
        }
      }
      state_.fatal = "The queue stopped after an unexpected error: " + std::string(what);
      if (state_.state == RunState::running) {
        state_.state = RunState::paused;
        if (shared_.keep_awake) set_engine_busy(*shared_.keep_awake, this, false);
      }
      state_.meta_dirty = true;
      state_.persist_dirty = true;
    }
    // As at a worker's end, it is let go of outside the lock.
    if (ended_worker) workers_.unregister_worker(*ended_worker);
    wake();
  } catch (...) {
    // Nothing more can be done for it here; the line above said what happened.
  }
}

}  // namespace qlx
