// One entry of a tool's queue, the enumerations that go with it, and their two JSON forms: the
// queue-file text (fields in declared order, written with `JsonWriter`) and the JSON value used
// in events and snapshots (keys sorted). Readers go by key, never by position.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qlx {

// Ordinals matter: other parts derive codes from them (a usage event's outcome is the ordinal
// minus 3 for the four final statuses).
enum class JobStatus : unsigned char { queued, running, paused, done, skipped, failed, cancelled };

inline constexpr std::array<std::string_view, 7> kJobStatusNames = {
    "queued", "running", "paused", "done", "skipped", "failed", "cancelled"};

enum class ErrorKind : unsigned char {
  encrypted,
  invalid_input,
  missing_input,
  already_has_text,
  no_text,
  no_savings,
  no_bookmarks,
  digitally_signed,
  output_exists,
  output_error,
  missing_dependency,
  timeout,
  crashed,
  other,
};

inline constexpr std::array<std::string_view, 14> kErrorKindNames = {
    "encrypted",     "invalid_input", "missing_input",      "already_has_text",
    "no_text",       "no_savings",    "no_bookmarks",       "digitally_signed",
    "output_exists", "output_error",  "missing_dependency", "timeout",
    "crashed",       "other"};

// The run state of one tool's engine, not of a job.
enum class RunState : unsigned char { idle, running, paused };

inline constexpr std::array<std::string_view, 3> kRunStateNames = {"idle", "running", "paused"};

constexpr std::string_view job_status_name(JobStatus s) {
  return kJobStatusNames[static_cast<std::size_t>(s)];
}
constexpr std::string_view error_kind_name(ErrorKind k) {
  return kErrorKindNames[static_cast<std::size_t>(k)];
}
constexpr std::string_view run_state_name(RunState s) {
  return kRunStateNames[static_cast<std::size_t>(s)];
}

// "running" and "paused": exactly the jobs that have a worker process.
constexpr bool is_active(JobStatus s) {
  return s == JobStatus::running || s == JobStatus::paused;
}
// "done", "skipped", "failed" and "cancelled".
constexpr bool is_final(JobStatus s) {
  return s >= JobStatus::done;
}

struct Job {
  std::uint64_t id = 0;
  std::filesystem::path input;
  std::vector<std::filesystem::path> inputs;  // a merge group's files in merge order
  std::optional<std::string> name;            // a merge group's name
  std::optional<std::filesystem::path> group_dir;
  std::optional<std::filesystem::path> target;  // the merged output the user chose
  std::filesystem::path base_dir;
  std::uint64_t size_bytes = 0;
  JobStatus status = JobStatus::queued;
  std::optional<std::string> stage;
  double stage_current = 0;  // always finite
  std::optional<double> stage_total;
  std::optional<std::uint32_t> pages;
  double progress = 0;  // fraction done, 0 to 1; always finite
  std::optional<std::filesystem::path> output;
  std::vector<std::filesystem::path> outputs;
  std::optional<std::uint64_t> output_size;
  Json extra;  // the worker's final details as received; null when there are none
  std::optional<std::string> message;
  std::optional<ErrorKind> error_kind;
  std::uint32_t attempts = 0;
  std::uint32_t warnings = 0;
  std::optional<std::uint64_t> started_at;  // milliseconds since 1970-01-01 UTC
  std::optional<std::uint64_t> finished_at;
  std::uint64_t active_ms = 0;

  bool operator==(const Job&) const = default;
};

// The id after `id`; job ids never wrap, so the largest one stays the last.
constexpr std::uint64_t saturating_next(std::uint64_t id) {
  return id == UINT64_MAX ? id : id + 1;
}

// Clears what one attempt of the job showed while it ran: stage, times, progress, active time and
// warnings. Status, messages, outputs and the attempt count are the caller's.
void clear_attempt_progress(Job& job);

// Exact, case-sensitive names; an error lists the accepted names.
Result<JobStatus> job_status_from_str(std::string_view text);
Result<JobStatus> job_status_from_json(const Json& v);
Result<ErrorKind> error_kind_from_str(std::string_view text);

// Writes the kind's name as a JSON string (an absent kind is written as null by the caller).
void write_error_kind(JsonWriter& w, ErrorKind kind);

// A JSON string that is exactly "idle", "running" or "paused".
Result<RunState> read_run_state(const Json& v);
// Writes the member `state`.
void write_run_state(JsonWriter& w, RunState state);

// One job from a JSON object: unknown keys are skipped, a missing required key fails the record.
Result<Job> read_job(const Json& v);
// A JSON array of jobs; the first failing element fails the whole list.
Result<std::vector<Job>> read_jobs(const Json& v);

// One job as a compact object with all 25 keys in declared order.
void write_job(JsonWriter& w, const Job& job);

// The job as a JSON value (keys sorted), or a failure when a path or text is not valid UTF-8.
Result<Json> job_value(const Job& job);

// Writes the member `jobs`, an array of the jobs in the order given. A path that is not valid
// UTF-8 makes the writer fail (`w.ok()` false) for the whole text.
template <class Jobs>
void write_jobs(JsonWriter& w, const Jobs& jobs) {
  // A job takes a few hundred bytes; growing a text of megabytes step by step would copy it
  // several times over.
  w.reserve(w.text().size() + std::size(jobs) * 512);
  w.key("jobs").begin_array();
  for (const Job& job : jobs) write_job(w, job);
  w.end_array();
}

// Adds `member` holding the jobs' values in the order given; adds nothing and fails when a job
// cannot be written.
template <class Jobs>
Status put_jobs_field(Json& object, std::string_view member, const Jobs& jobs) {
  Json array = Json::array();
  for (const Job& job : jobs) {
    auto value = job_value(job);
    if (!value) return value.take_error();
    array.push_back(std::move(*value));
  }
  object[std::string(member)] = std::move(array);
  return {};
}

}  // namespace qlx
