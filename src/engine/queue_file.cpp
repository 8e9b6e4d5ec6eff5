/*
 * Turns an engine's state into its JSON queue file and back. Saving takes two steps: `build`
 * serialises and numbers a snapshot, and `save` writes it through a temporary path unless an equal
 * or newer one has been saved. At startup, recovery parses the file, clears the partial outputs
 * listed in it, then rebuilds settings, jobs and run state. A file that cannot be read or parsed
 * is set aside and the engine starts with defaults.
 */
#include "engine/queue_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include "model/tool_settings.h"
#include "output/partial_paths.h"
#include "output/paths.h"
#include "platform/files.h"

namespace qlx {
namespace {

constexpr std::string_view kInterrupted = "Interrupted \u2014 will restart";
constexpr std::string_view kPartialMark = ".qlx-partial";

Result<std::filesystem::path> read_path(const Json& v, std::string_view what) {
  auto text = read_string(v, what);
  if (!text) return text.take_error();
  return std::filesystem::path(std::move(*text));
}

// Accepts two shapes: the pair [pid, path], which becomes an InFlightV1, and the object with "pid"
// and "partials", which becomes an InFlightV2. A pair with a bad member falls through to the
// general error at the end, while an object reports the member that failed.
Result<InFlight> read_in_flight_entry(const Json& v, std::size_t index) {
  const std::string what = "in_flight[" + std::to_string(index) + "]";
  if (v.is_array() && v.size() == 2) {
    auto pid = read_u32(v[0], what + ".pid");
    auto partial = read_path(v[1], what + ".path");
    if (pid && partial) return InFlight(InFlightV1{*pid, std::move(*partial)});
  }
  if (v.is_object()) {
    const Json* pid = find_member(v, "pid");
    const Json* partials = find_member(v, "partials");
    if (pid == nullptr || partials == nullptr) {
      return fail(what + ": expected pid and partials");
    }
    auto pid_value = read_u32(*pid, what + ".pid");
    if (!pid_value) return pid_value.take_error();
    auto paths = read_string_list(*partials, what + ".partials");
    if (!paths) return paths.take_error();
    InFlightV2 entry{*pid_value, {}};
    entry.partials.assign(paths->begin(), paths->end());
    return InFlight(std::move(entry));
  }
  return fail(what + ": expected a [pid, path] pair or an object");
}

// The file's bytes; nothing when the file does not exist.
Result<std::optional<std::string>> read_queue_bytes(const std::filesystem::path& path) {
  int err = 0;
  auto bytes = platform::read_whole_file(path, &err);
  if (!bytes) {
    // A missing file is an ordinary first start, so it must stay distinct from a failed read,
    // which makes recovery set the file aside.
    if (err == ENOENT) return std::optional<std::string>();
    return bytes.take_error();
  }
  return std::optional<std::string>(std::move(*bytes));
}

// Moves an unreadable queue file out of the way of the next save, replacing an older one.
void keep_unreadable(const std::filesystem::path& file, ToolKey tool, const std::string& reason) {
  const std::filesystem::path bad = queue_bad_path(file);
  if (::rename(file.c_str(), bad.c_str()) == 0) {
    std::fprintf(stderr,
                 "The %.*s queue file could not be read (%s); it was kept as %s and the queue "
                 "starts empty.\n",
                 static_cast<int>(tool_key_name(tool).size()), tool_key_name(tool).data(),
                 reason.c_str(), bad.c_str());
  } else {
    std::fprintf(stderr,
                 "The %.*s queue file %s could not be read (%s) nor kept aside (%s); the queue "
                 "starts empty and the file will be replaced at the next save.\n",
                 static_cast<int>(tool_key_name(tool).size()), tool_key_name(tool).data(),
                 file.c_str(), reason.c_str(), std::strerror(errno));
  }
}

void reset_interrupted(Job& job) {
  job.status = JobStatus::queued;
  job.message = std::string(kInterrupted);
  clear_attempt_progress(job);
}

}  // namespace

std::filesystem::path queue_file_path(const std::filesystem::path& data_dir, ToolKey tool) {
  return data_dir / (std::string(tool_key_name(tool)) + "-queue.json");
}

std::filesystem::path queue_temp_path(const std::filesystem::path& queue_file) {
  std::filesystem::path temp = queue_file;
  // Only the last extension is replaced, so "x-queue.json" becomes "x-queue.json.tmp" in the same
  // folder.
  return temp.replace_extension("json.tmp");
}

std::filesystem::path queue_bad_path(const std::filesystem::path& queue_file) {
  std::filesystem::path bad = queue_file;
  return bad.replace_extension("json.bad");
}

void write_in_flight(JsonWriter& w, std::span<const InFlightV2> entries) {
  w.key("in_flight").begin_array();
  for (const auto& entry : entries) {
    w.begin_object().key("pid").u64(entry.pid).key("partials").begin_array();
    for (const auto& path : entry.partials) w.string(path.native());
    w.end_array().end_object();
  }
  w.end_array();
}

Result<std::string> persisted_to_json(const EngineState& state) {
  std::vector<InFlightV2> in_flight;
  in_flight.reserve(state.in_flight.size());
  // The job id is not written. Recovery compares hidden originals with the inputs of all jobs
  // instead.
  for (const auto& [id, entry] : state.in_flight) {
    in_flight.push_back(InFlightV2{entry.pid, partial_paths(entry.plan)});
  }
  JsonWriter w;
  // A job takes some 300 to 700 bytes; pages reserved but never written cost nothing.
  w.reserve(4096 + state.jobs.size() * 768);
  // Apart from in_flight, read_persisted requires each of these members, so dropping or renaming
  // one makes the next start reject the file.
  w.begin_object();
  w.key("version").u64(1);
  w.key("settings");
  write_tool_settings(w, state.settings);
  write_jobs(w, state.jobs);
  w.key("next_id").u64(state.next_id);
  write_run_state(w, state.state);
  write_in_flight(w, in_flight);
  w.end_object();
  // One bad string anywhere fails the whole build, so no partial document reaches `save`.
  if (!w.ok()) return fail("The queue holds a path or text that is not valid UTF-8");
  return w.take();
}

Status write_json_atomic(const std::filesystem::path& queue_file, std::string_view bytes) {
  return platform::replace_file(queue_temp_path(queue_file), queue_file, bytes);
}

Result<std::vector<InFlight>> read_in_flight(const Json& v) {
  if (!v.is_array()) return fail("in_flight: expected an array");
  std::vector<InFlight> entries;
  entries.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto entry = read_in_flight_entry(v[i], i);
    // One malformed entry fails the list, and with it the reading of the whole queue file.
    if (!entry) return entry.take_error();
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<Persisted> read_persisted(std::string_view bytes) {
  // The strict reader refuses a byte-order mark, text after the value and a key given twice.
  auto parsed = parse_json(bytes);
  if (!parsed) return parsed.take_error();
  const Json& root = *parsed;
  if (!root.is_object()) return fail("expected an object");

  // The returned pointers point into `parsed`, which lives until the function returns. Presence of
  // the required members is checked before their values are read, so a missing one is reported
  // ahead of a malformed one.
  const auto required = [&](std::string_view key) -> Result<const Json*> {
    const Json* member = find_member(root, key);
    if (member == nullptr) return fail("missing " + std::string(key));
    return member;
  };
  Persisted p;
  auto version = required("version");
  if (!version) return version.take_error();
  auto settings = required("settings");
  if (!settings) return settings.take_error();
  auto jobs = required("jobs");
  if (!jobs) return jobs.take_error();
  auto next_id = required("next_id");
  if (!next_id) return next_id.take_error();
  auto state = required("state");
  if (!state) return state.take_error();

  auto version_value = read_u32(**version, "version");
  if (!version_value) return version_value.take_error();
  p.version = *version_value;
  // Kept as raw JSON, so settings that do not apply cost the user the settings and not the queue.
  p.settings = **settings;
  auto job_list = read_jobs(**jobs);
  if (!job_list) return job_list.take_error();
  p.jobs = std::move(*job_list);
  auto next = read_u64(**next_id, "next_id");
  if (!next) return next.take_error();
  p.next_id = *next;
  auto run_state = read_run_state(**state);
  if (!run_state) return run_state.take_error();
  p.state = *run_state;
  // Optional: a file without this member is read as having no workers in flight.
  if (const Json* in_flight = find_member(root, "in_flight")) {
    auto entries = read_in_flight(*in_flight);
    if (!entries) return entries.take_error();
    p.in_flight = std::move(*entries);
  }
  return p;
}

void remove_in_flight_partials(const InFlight& entry, std::span<const std::filesystem::path> inputs,
                               platform::FileSystem& fs) {
  std::vector<std::filesystem::path> paths;
  if (const auto* v1 = std::get_if<InFlightV1>(&entry)) {
    paths.push_back(v1->partial);
    // The older entry names one path, so the text file beside it is derived: "a.pdf" also yields
    // "a.txt".
    paths.push_back(std::filesystem::path(v1->partial).replace_extension("txt"));
  } else {
    paths = std::get<InFlightV2>(entry).partials;
  }
  for (const auto& listed : paths) {
    // Trailing slashes are dropped so that the name test below sees the folder's own name; the
    // size check keeps "/" itself intact.
    std::string path = listed.native();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The paths come from a file on disk and may lead to a tree removal, so one whose last
    // component lacks the mark is skipped.
    if (file_name_of(path).find(kPartialMark) == std::string::npos) continue;
    // A hidden original goes to settle_hidden_original with the path it belongs at, not to the
    // tree removal used for other partials.
    std::optional<std::string> original = original_of_hidden(path);
    if (original) {
      // The job's input is the original itself, also when its hidden name had to be shortened.
      for (const auto& input : inputs) {
        if (same_path(hidden_original_path(input.native()), path)) original = input.native();
      }
      settle_hidden_original(fs, path, *original);
    } else {
      (void)fs.remove_tree(path);
    }
  }
}

EngineState recover_engine_state(const std::filesystem::path& data_dir, ToolKey tool,
                                 unsigned processors) {
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);

  EngineState state;
  // Defaults are set first, so each early return below hands back a usable state.
  state.settings = settings_default(tool, processors);
  // The page learns each restored engine's state, fatal text and settings from the first pass of
  // its event pump.
  state.meta_dirty = true;

  const std::filesystem::path file = queue_file_path(data_dir, tool);
  auto bytes = read_queue_bytes(file);
  if (!bytes) {
    keep_unreadable(file, tool, bytes.error());
    return state;
  }
  if (!*bytes) return state;
  auto persisted = read_persisted(**bytes);
  if (!persisted) {
    keep_unreadable(file, tool, persisted.error());
    return state;
  }

  // Inputs must be collected before the loop below moves the jobs out.
  std::vector<std::filesystem::path> inputs;
  for (const Job& job : persisted->jobs) inputs.push_back(job.input);
  for (const auto& entry : persisted->in_flight) remove_in_flight_partials(entry, inputs);

  if (auto settings =
          apply_settings(tool, persisted->settings, SettingsOccasion::startup, processors)) {
    state.settings = std::move(*settings);
  }

  // Zero is raised to 1, then each job lifts the counter past its own id: a stored 3 with jobs 4
  // and 7 ends at 8, so a new job cannot take over an existing id.
  state.next_id = persisted->next_id == 0 ? 1 : persisted->next_id;
  bool any_queued = false;
  for (Job& job : persisted->jobs) {
    // Must come before the queued check, so that an interrupted job counts as queued work.
    if (is_active(job.status)) reset_interrupted(job);
    state.next_id = std::max(state.next_id, saturating_next(job.id));
    if (job.status == JobStatus::queued) any_queued = true;
    state.jobs.insert_or_assign(std::move(job));
  }

  const bool was_started =
      persisted->state == RunState::running || persisted->state == RunState::paused;
  // A queue that was running or paused comes back paused if work is queued, and idle otherwise; it
  // is not restored as running.
  state.state = any_queued && was_started ? RunState::paused : RunState::idle;
  return state;
}

// Reads the engine's state and leaves the disk alone; `save` needs just the finished text and its
// own mutex.
Result<QueueFile::Text> QueueFile::build(const EngineState& state) {
  // Numbered while the engine's lock is held, so the numbers follow the order of building.
  const std::uint64_t generation = built_.fetch_add(1) + 1;
  auto bytes = persisted_to_json(state);
  if (!bytes) return bytes.take_error();
  return Text{generation, std::move(*bytes)};
}

Status QueueFile::save(const Text& text) {
  std::lock_guard lock(save_mutex_);
  // If texts 5 and 6 are built and 6 is saved first, 5 returns success here without overwriting
  // the newer file.
  if (text.generation <= saved_) return {};
  auto written = write_json_atomic(path_, text.bytes);
  // Advances after a successful write only, so a failed text can be saved again.
  if (written) saved_ = text.generation;
  return written;
}

}  // namespace qlx
