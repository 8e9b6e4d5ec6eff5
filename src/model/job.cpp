/*
 * Converts jobs to and from JSON. visit_job_fields runs one list of members against a sink:
 * StreamSink writes them out, ValueSink collects them in a JSON object, and ReadSink fills a job
 * from one. The overload of field that matches a member's type decides its form, so a member of a
 * new type needs an overload in each sink. The enum readers and the reset between attempts stand
 * beside this.
 */
#include "model/job.h"

#include <cmath>
#include <string>

#include "base/unicode.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// The 25 fields in declared order. One list drives the queue-file writer, the value writer and
// the reader, so the two forms cannot drift apart.
template <class J, class Sink>
void visit_job_fields(J& job, Sink& s) {
  // The writers pass a const job and the reader a mutable one, so the same line either hands over
  // a value or offers a place to fill. The keys are the stored names: after a rename, a value
  // saved under the old key is no longer found. The order decides both the written order and which
  // fault ReadSink reports.
  s.field("id", job.id);
  s.field("input", job.input);
  s.field("inputs", job.inputs);
  s.field("name", job.name);
  s.field("groupDir", job.group_dir);
  s.field("target", job.target);
  s.field("baseDir", job.base_dir);
  s.field("sizeBytes", job.size_bytes);
  s.field("status", job.status);
  s.field("stage", job.stage);
  s.field("stageCurrent", job.stage_current);
  s.field("stageTotal", job.stage_total);
  s.field("pages", job.pages);
  s.field("progress", job.progress);
  s.field("output", job.output);
  s.field("outputs", job.outputs);
  s.field("outputSize", job.output_size);
  s.field("extra", job.extra);
  s.field("message", job.message);
  s.field("errorKind", job.error_kind);
  s.field("attempts", job.attempts);
  s.field("warnings", job.warnings);
  s.field("startedAt", job.started_at);
  s.field("finishedAt", job.finished_at);
  s.field("activeMs", job.active_ms);
}

// Writes each field straight to the writer, with no JSON value in between. It keeps only a
// reference, so the writer must outlive it.
class StreamSink {
 public:
  explicit StreamSink(JsonWriter& w) : w_(w) {}

  void field(std::string_view k, std::uint64_t n) { w_.key(k).u64(n); }
  // Needs its own overload: a 32-bit number converts equally well to the 64-bit and the double
  // form, and the call would be ambiguous.
  void field(std::string_view k, std::uint32_t n) { w_.key(k).u64(n); }
  void field(std::string_view k, double n) { w_.key(k).number(n); }
  void field(std::string_view k, const fs::path& p) { w_.key(k).string(p.native()); }
  void field(std::string_view k, const std::vector<fs::path>& list) {
    w_.key(k).begin_array();
    for (const auto& p : list) w_.string(p.native());
    w_.end_array();
  }
  void field(std::string_view k, JobStatus s) { w_.key(k).string(job_status_name(s)); }
  void field(std::string_view k, const Json& v) {
    w_.key(k);
    if (v.is_null()) {
      w_.null();
    } else {
      w_.value(v);
    }
  }
  // For the same argument a plain overload is preferred to the template below, which is how an
  // error kind reaches write_error_kind.
  void field(std::string_view k, const std::optional<ErrorKind>& kind) {
    w_.key(k);
    if (kind) {
      write_error_kind(w_, *kind);
    } else {
      w_.null();
    }
  }
  // A present value goes back through the overloads, so an optional path or number is written just
  // like a required one. The inner call writes the key; writing it here as well would give it
  // twice.
  template <class T>
  void field(std::string_view k, const std::optional<T>& v) {
    if (v) {
      field(k, *v);
    } else {
      w_.key(k).null();
    }
  }
  void field(std::string_view k, const std::string& text) { w_.key(k).string(text); }

 private:
  JsonWriter& w_;
};

// A field that holds bad text does not stop the visit; job_value asks ok() once after the last
// field.
class ValueSink : public JsonObjectBuilder {
 public:
  using JsonObjectBuilder::JsonObjectBuilder;

  void field(std::string_view k, std::uint64_t n) { put(k, Json(n)); }
  void field(std::string_view k, std::uint32_t n) { put(k, Json(n)); }
  // JSON has no NaN or infinity, so such a number becomes null.
  void field(std::string_view k, double n) { put(k, std::isfinite(n) ? Json(n) : Json(nullptr)); }
  void field(std::string_view k, const fs::path& p) { put(k, text(p.native())); }
  void field(std::string_view k, const std::string& s) { put(k, text(s)); }
  void field(std::string_view k, const std::vector<fs::path>& list) {
    Json array = Json::array();
    for (const auto& p : list) array.push_back(text(p.native()));
    put(k, std::move(array));
  }
  void field(std::string_view k, JobStatus s) { put(k, Json(job_status_name(s))); }
  void field(std::string_view k, const Json& v) { put(k, v); }
  void field(std::string_view k, const std::optional<ErrorKind>& kind) {
    put(k, kind ? Json(error_kind_name(*kind)) : Json(nullptr));
  }
  template <class T>
  void field(std::string_view k, const std::optional<T>& v) {
    if (v) {
      field(k, *v);
    } else {
      put(k, Json(nullptr));
    }
  }
};

// Reads each field that is present; remembers the first bad value and the first missing required
// key in field order.
class ReadSink {
 public:
  explicit ReadSink(const Json& object) : object_(object) {}

  // A bad value is reported ahead of a missing key, wherever the two stand: with "id" missing and
  // "attempts" bad, the error is the one about "attempts".
  Status result() const {
    if (error_) return *error_;
    if (!missing_.empty()) return fail("missing required key \"" + missing_ + "\"");
    return {};
  }

  void field(std::string_view k, std::uint64_t& out) { required(k, out, read_u64); }
  void field(std::string_view k, std::uint32_t& out) { required(k, out, read_u32); }
  void field(std::string_view k, double& out) { required(k, out, read_number); }
  void field(std::string_view k, fs::path& out) {
    if (const Json* v = present_or_missing(k)) take(out, read_path(*v, k));
  }
  void field(std::string_view k, JobStatus& out) {
    if (const Json* v = present_or_missing(k)) {
      take(out, read_enum<JobStatus>(*v, k, kJobStatusNames, EnumForm::names_only));
    }
  }
  // Lists: a missing key is an empty list, but null is refused.
  void field(std::string_view k, std::vector<fs::path>& out) {
    const Json* v = find_member(object_, k);
    if (!v) return;
    auto list = read_path_list(*v, k);
    if (!list) return note(list.take_error());
    out.assign(list->begin(), list->end());
  }
  // Takes a value of any JSON type as it is; a missing key leaves the member's default.
  void field(std::string_view k, Json& out) {
    if (const Json* v = find_member(object_, k)) out = *v;
  }
  void field(std::string_view k, std::optional<std::string>& out) { nullable(k, out, read_string); }
  void field(std::string_view k, std::optional<fs::path>& out) {
    const Json* v = find_member(object_, k);
    if (!v || v->is_null()) return;
    take(out, read_path(*v, k));
  }
  void field(std::string_view k, std::optional<double>& out) { nullable(k, out, read_number); }
  void field(std::string_view k, std::optional<std::uint32_t>& out) { nullable(k, out, read_u32); }
  void field(std::string_view k, std::optional<std::uint64_t>& out) { nullable(k, out, read_u64); }
  void field(std::string_view k, std::optional<ErrorKind>& out) {
    const Json* v = find_member(object_, k);
    if (!v || v->is_null()) return;
    take(out, read_enum<ErrorKind>(*v, k, kErrorKindNames, EnumForm::names_only));
  }

 private:
  // Notes only the first absent key and returns null, so the caller leaves the member alone and
  // the visit goes on to the next field.
  const Json* present_or_missing(std::string_view k) {
    const Json* v = find_member(object_, k);
    if (!v && missing_.empty()) missing_ = std::string(k);
    return v;
  }
  template <class T, class Reader>
  void required(std::string_view k, T& out, Reader read) {
    if (const Json* v = present_or_missing(k)) take(out, read(*v, k));
  }
  template <class T, class Reader>
  void nullable(std::string_view k, std::optional<T>& out, Reader read) {
    const Json* v = find_member(object_, k);
    if (!v || v->is_null()) return;
    take(out, read(*v, k));
  }
  // The two types are separate so that a plain result can also be stored in an optional member. On
  // failure the member keeps what it had.
  template <class Out, class T>
  void take(Out& out, Result<T> r) {
    if (r) {
      out = std::move(*r);
    } else {
      note(r.take_error());
    }
  }
  // Later faults are dropped, which keeps the reported one the first in field order.
  void note(Error e) {
    if (!error_) error_ = std::move(e);
  }

  const Json& object_;
  std::optional<Error> error_;
  std::string missing_;
};

}  // namespace

Result<JobStatus> job_status_from_str(std::string_view text) {
  auto index = enum_index_from_str(text, "status", kJobStatusNames);
  if (!index) return index.take_error();
  // The index is used as the enum's value, so the names table must stay in the order of the
  // enumerators.
  return static_cast<JobStatus>(*index);
}

Result<JobStatus> job_status_from_json(const Json& v) {
  return read_enum<JobStatus>(v, "status", kJobStatusNames, EnumForm::names_only);
}

Result<ErrorKind> error_kind_from_str(std::string_view text) {
  auto index = enum_index_from_str(text, "errorKind", kErrorKindNames);
  if (!index) return index.take_error();
  // Relies in the same way on kErrorKindNames following the order of ErrorKind.
  return static_cast<ErrorKind>(*index);
}

void write_error_kind(JsonWriter& w, ErrorKind kind) {
  w.string(error_kind_name(kind));
}

Result<RunState> read_run_state(const Json& v) {
  return read_enum<RunState>(v, "state", kRunStateNames, EnumForm::names_only);
}

// Writes the key as well as the value, unlike write_error_kind, so an object must be open in the
// writer.
void write_run_state(JsonWriter& w, RunState state) {
  w.key("state").string(run_state_name(state));
}

// All fields are visited even after a fault, and only then is the result asked for; on failure the
// partly filled job is discarded. Keys that are not in the field list are ignored.
Result<Job> read_job(const Json& v) {
  if (!v.is_object()) return fail("job: expected an object");
  Job job;
  ReadSink sink(v);
  visit_job_fields(job, sink);
  if (auto status = sink.result(); !status) return status.take_error();
  return job;
}

Result<std::vector<Job>> read_jobs(const Json& v) {
  if (!v.is_array()) return fail("jobs: expected an array");
  std::vector<Job> jobs;
  jobs.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto job = read_job(v[i]);
    // One bad job refuses the whole list, and the message counts from zero: a third job without an
    // id gives jobs[2]: missing required key "id".
    if (!job) return fail("jobs[" + std::to_string(i) + "]: " + job.error());
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

void write_job(JsonWriter& w, const Job& job) {
  StreamSink sink(w);
  w.begin_object();
  visit_job_fields(job, sink);
  w.end_object();
}

Result<Json> job_value(const Job& job) {
  Json object = Json::object();
  ValueSink sink(object);
  visit_job_fields(job, sink);
  // The check has to follow the visit, since any text field may be the bad one. The message names
  // the job by its id, not the field.
  if (!sink.ok()) return fail("job " + std::to_string(job.id) + " holds text that is not UTF-8");
  return object;
}

// Clears the timing, stage and progress of one attempt. Status, attempts, pages, message, error
// kind and outputs are left as they are, so a caller that needs those changed must do it
// separately.
void clear_attempt_progress(Job& job) {
  job.stage.reset();
  job.stage_total.reset();
  job.started_at.reset();
  job.finished_at.reset();
  job.stage_current = 0;
  job.progress = 0;
  job.active_ms = 0;
  job.warnings = 0;
}

}  // namespace qlx
