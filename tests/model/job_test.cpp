/*
 * Checks that a Job keeps its values through JSON in both directions. Reading goes from text
 * through parse_json to read_job or read_jobs, and is strict about types, ranges, names and
 * duplicate keys. Writing has two forms, text through JsonWriter and a Json value through
 * put_jobs_field or job_value, and the tests hold both to the same content. Most reading cases
 * start from one minimal record in which a single member is swapped.
 */
#include "model/job.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace qlx {
namespace {

// Holds the members without the outer braces and without a trailing comma, so that record() can
// cut one out and append another.
constexpr const char* kRequired =
    R"("id":7,"input":"/in/a.pdf","baseDir":"/in","sizeBytes":10,"status":"queued",)"
    R"("stageCurrent":0,"progress":0,"attempts":0,"warnings":0,"activeMs":0)";

// Parse errors and field errors come back through the same Result, so a failed read alone does not
// tell which step refused the text.
Result<Job> read_job_text(const std::string& text) {
  auto json = parse_json(text);
  if (!json) return json.take_error();
  return read_job(*json);
}

// The required keys plus `extra_members` (which may replace one of them: a later key in the
// object text would be a duplicate, so the case's own value must come first).
std::string record(const std::string& extra_members) {
  std::string base = kRequired;
  if (extra_members.empty()) return "{" + base + "}";
  // Drop a required key that the case sets itself.
  const auto colon = extra_members.find(':');
  // The key keeps its quotes, so "input" cannot match the start of "inputs". For "status":"Queued"
  // the key is "status" with both quotes.
  const std::string key = extra_members.substr(0, colon);
  auto at = base.find(key + ":");
  if (at != std::string::npos) {
    // The next comma followed by a quote ends the member, which holds because no value in
    // kRequired contains that pair. For id the member starts at 0 and the comma is at 6, so 7
    // characters go, comma included.
    auto end = base.find(",\"", at + 1);
    base.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    // Cutting the last member, activeMs, leaves the comma before it, which would be doubled by the
    // one added below.
    if (!base.empty() && base.back() == ',') base.pop_back();
  }
  return "{" + base + "," + extra_members + "}";
}

// Sets every field to something other than its default, so a field that a writer or reader forgets
// breaks the comparison. The strings carry non-ASCII letters, quotes, a backslash, a tab and a
// newline to exercise escaping.
Job full_job() {
  Job job;
  job.id = 42;
  job.input = "/home/zoë/Документы/scan 1.pdf";
  job.inputs = {"/home/zoë/a.pdf", "/home/zoë/日本.pdf"};
  job.name = "Grüße";
  job.group_dir = "/home/zoë";
  job.target = "/out/merged “final”.pdf";
  job.base_dir = "/home/zoë";
  // The largest 64-bit value. A detour through double would round it to 2^64 and lose it.
  job.size_bytes = 18446744073709551615ull;
  job.status = JobStatus::failed;
  job.stage = "OCR";
  job.stage_current = 3;
  job.stage_total = 12.5;
  job.pages = 4294967295u;
  job.progress = 0.25;
  job.output = "/out/x.pdf";
  job.outputs = {"/out/x.pdf", "/out/y\n.pdf"};
  job.output_size = 123;
  job.extra = Json::parse(R"({"parts":[{"title":"A","pages":[1,2]}],"note":null})");
  job.message = "Retrying after: \"quoted\" \\ tab\t";
  job.error_kind = ErrorKind::missing_dependency;
  job.attempts = 2;
  job.warnings = 1;
  job.started_at = 1700000000000ull;
  job.finished_at = 1700000000500ull;
  job.active_ms = 500;
  return job;
}

// Scans the text itself, because the order of the keys is what is being tested. For {"a":["b"]} it
// returns just a: the b sits at depth 2.
std::vector<std::string> keys_in_text_order(const std::string& object_text) {
  // Top-level keys of a compact object whose values hold no nested key-like text at depth 1.
  std::vector<std::string> keys;
  int depth = 0;
  bool in_string = false;
  std::string current;
  bool expect_key = false;
  for (std::size_t i = 0; i < object_text.size(); ++i) {
    const char c = object_text[i];
    if (in_string) {
      if (c == '\\') {
        // Takes the escaped character as it stands, so that an escaped quote does not end the
        // string. Escapes are not decoded, which is enough for plain key names.
        current += object_text[++i];
      } else if (c == '"') {
        in_string = false;
        if (expect_key) keys.push_back(current);
        expect_key = false;
      } else {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      current.clear();
      // A string value follows a colon, so at depth 1 a quote right after a brace or comma starts
      // a key. The depth test comes first and keeps i - 1 from being read at index 0.
      expect_key = depth == 1 && (object_text[i - 1] == '{' || object_text[i - 1] == ',');
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return keys;
}

// Compared as it stands with the writer's text and, in a sorted copy, with the event form. A new
// field needs an entry at its place here.
const std::vector<std::string> kDeclaredOrder = {
    "id",        "input",     "inputs",     "name",         "groupDir",   "target",    "baseDir",
    "sizeBytes", "status",    "stage",      "stageCurrent", "stageTotal", "pages",     "progress",
    "output",    "outputs",   "outputSize", "extra",        "message",    "errorKind", "attempts",
    "warnings",  "startedAt", "finishedAt", "activeMs"};

// The expected job sets just four fields, so the other required values in the text must equal the
// defaults of Job, such as the queued status.
TEST(ReadJob, OnlyTheRequiredKeysGiveEmptyListsAndNulls) {
  auto job = read_job_text(record(""));
  ASSERT_TRUE(job) << job.error();
  Job expected;
  expected.id = 7;
  expected.input = "/in/a.pdf";
  expected.base_dir = "/in";
  expected.size_bytes = 10;
  EXPECT_EQ(*job, expected);
  EXPECT_TRUE(job->extra.is_null());
}

TEST(ReadJob, AcceptsAndRefusesValuesByTheirFieldsRules) {
  // Each row sets one member, since record() removes only the first key it finds there. The
  // 4294967295 and 4294967296 rows lie on both sides of the 32-bit limit.
  struct Case {
    std::string members;
    bool ok;
  } cases[] = {
      {R"("status":"Queued")", false},
      {R"("status":"finished")", false},
      {R"("status":0)", false},  // job enumerations are read by name only
      {R"("errorKind":"bogus")", false},
      {R"("errorKind":"Crashed")", false},
      {R"("errorKind":12)", false},
      {R"("errorKind":null)", true},
      {R"("errorKind":"digitally_signed")", true},
      {R"("attempts":4294967296)", false},
      {R"("attempts":4294967295)", true},
      {R"("pages":4294967296)", false},
      {R"("sizeBytes":-1)", false},
      {R"("id":1.5)", false},
      {R"("id":1e3)", false},
      {R"("id":"7")", false},
      {R"("progress":1)", true},
      {R"("progress":"1")", false},
      {R"("progress":null)", false},
      {R"("stageCurrent":null)", false},
      {R"("stageTotal":null)", true},
      {R"("inputs":null)", false},
      {R"("inputs":["a",1])", false},
      {R"("outputs":[])", true},
      {R"("input":null)", false},
      // A NUL in a path would make the system act on a shorter name: another file.
      {R"("input":"/d/a.pdf\u0000x")", false},
      {R"("outputs":["/d/a\u0000"])", false},
      {R"("target":"/d/\u0000")", false},
      {R"("name":null)", true},
      {R"("name":5)", false},
      {R"("extra":null)", true},
      {R"("extra":[1,{"a":true}])", true},
      {R"("somethingElse":{"deep":[1,2,{"x":null}]})", true},
      {R"("Id":1)", true},  // keys are case-sensitive: an unknown key, skipped
  };
  for (const auto& c : cases) {
    auto job = read_job_text(record(c.members));
    EXPECT_EQ(job.ok(), c.ok) << c.members << (job ? "" : " -> " + job.error());
  }
  // An integer in the text is accepted for a floating-point field and converted.
  EXPECT_EQ(read_job_text(record(R"("progress":1)"))->progress, 1.0);
  EXPECT_FALSE(read_job_text(record(R"("errorKind":null)"))->error_kind.has_value());
}

TEST(ReadJob, RefusesADuplicateKey) {
  // Built by hand, because record() would remove the first id and leave no duplicate.
  const std::string text = "{" + std::string(kRequired) + ",\"id\":8}";
  EXPECT_FALSE(read_job_text(text));
}

TEST(ReadJob, NamesTheFirstMissingRequiredKeyInFieldOrder) {
  // Neither baseDir nor attempts: baseDir comes first in the record.
  auto job = read_job_text(
      R"({"id":1,"input":"a","sizeBytes":1,"status":"done","stageCurrent":0,"progress":1,)"
      R"("warnings":0,"activeMs":0})");
  ASSERT_FALSE(job);
  EXPECT_NE(job.error().find("baseDir"), std::string::npos) << job.error();
  EXPECT_EQ(job.error().find("attempts"), std::string::npos) << job.error();
  EXPECT_FALSE(read_job(Json::array()));
}

// The bad element comes second, after one that reads well, so a reader that returned the jobs read
// so far would be caught.
TEST(ReadJobs, OneBadElementFailsTheWholeList) {
  auto good = parse_json("[" + record("") + "," + record(R"("id":8)") + "]");
  ASSERT_TRUE(good);
  auto jobs = read_jobs(*good);
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[1].id, 8u);

  auto bad = parse_json("[" + record("") + "," + record(R"("status":"Done")") + "]");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(read_jobs(*bad));
  EXPECT_FALSE(read_jobs(Json::object()));
}

TEST(WriteJobs, QueueFileTextHasAllKeysInDeclaredOrderAndReadsBack) {
  const std::vector<Job> jobs = {full_job(), *read_job_text(record(""))};
  JsonWriter w;
  w.begin_object();
  // Writes a member named jobs, not a whole document, so the caller has to open and close the
  // object around it.
  write_jobs(w, jobs);
  w.end_object();
  ASSERT_TRUE(w.ok());
  const std::string& text = w.text();
  // One of the output paths contains a newline, which has to appear escaped for the text to stay
  // on one line.
  EXPECT_EQ(text.find('\n'), std::string::npos);

  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed) << parsed.error();
  auto back = read_jobs((*parsed)["jobs"]);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, jobs);

  JsonWriter one;
  // The sparse job is used here to show that empty lists and absent values are written out rather
  // than left out.
  write_job(one, jobs[1]);
  EXPECT_EQ(keys_in_text_order(one.text()), kDeclaredOrder);
  EXPECT_NE(one.text().find(R"("inputs":[])"), std::string::npos);
  EXPECT_NE(one.text().find(R"("errorKind":null)"), std::string::npos);
}

TEST(PutJobsField, EventFormHoldsTheSameValuesWithSortedKeys) {
  const std::vector<Job> jobs = {full_job()};
  Json object = Json::object();
  ASSERT_TRUE(put_jobs_field(object, "upserts", jobs));
  ASSERT_TRUE(object["upserts"].is_array());
  auto back = read_job(object["upserts"][0]);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, jobs[0]);

  // Same content as the queue-file form, only the key order differs.
  JsonWriter w;
  write_job(w, jobs[0]);
  EXPECT_EQ(*parse_json(w.text()), object["upserts"][0]);
  auto sorted = kDeclaredOrder;
  // Sorts by character code, where capitals come before small letters: output, outputSize,
  // outputs.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys_in_text_order(*dump_json(object["upserts"][0])), sorted);
}

TEST(WriteJobs, NonFiniteStageTotalIsWrittenAsNull) {
  Job job = *read_job_text(record(""));
  // JSON has no infinity, so the value becomes null and reads back as absent.
  job.stage_total = std::numeric_limits<double>::infinity();
  JsonWriter w;
  write_job(w, job);
  EXPECT_NE(w.text().find(R"("stageTotal":null)"), std::string::npos) << w.text();
  EXPECT_FALSE(read_job(*parse_json(w.text()))->stage_total.has_value());
  EXPECT_TRUE((*job_value(job))["stageTotal"].is_null());
}

TEST(WriteJobs, APathThatIsNotUtf8FailsBothWriters) {
  std::vector<Job> jobs = {full_job(), full_job()};
  jobs[1].id = 43;
  // The byte 0xff cannot occur in UTF-8. It is in the second job, so the failure comes after a job
  // that can be written.
  jobs[1].outputs.push_back("/out/\xff.pdf");
  JsonWriter w;
  write_jobs(w, jobs);
  EXPECT_FALSE(w.ok());

  Json object = Json::object();
  EXPECT_FALSE(put_jobs_field(object, "jobs", jobs));
  // A failed call must not leave a partial list behind in the object.
  EXPECT_FALSE(object.contains("jobs"));
}

TEST(JobStatusNames, ReadExactlyTheSevenNames) {
  std::vector<JobStatus> read;
  for (const auto* name : {"done", "skipped", "cancelled"}) {
    auto s = job_status_from_json(Json(name));
    ASSERT_TRUE(s) << name;
    read.push_back(*s);
  }
  EXPECT_EQ(read,
            (std::vector<JobStatus>{JobStatus::done, JobStatus::skipped, JobStatus::cancelled}));
  auto bad = job_status_from_json(Json("Done"));
  ASSERT_FALSE(bad);
  // The error has to list every accepted name, so that whoever reads it sees the valid choices.
  for (auto name : kJobStatusNames) {
    EXPECT_NE(bad.error().find(name), std::string::npos) << bad.error();
  }
  EXPECT_FALSE(job_status_from_json(Json(3)));
  EXPECT_EQ(*job_status_from_str("paused"), JobStatus::paused);
  EXPECT_EQ(*error_kind_from_str("no_bookmarks"), ErrorKind::no_bookmarks);
  EXPECT_FALSE(error_kind_from_str("No_bookmarks"));
}

TEST(RunStateNames, ReadOnlyTheExactNames) {
  EXPECT_EQ(*read_run_state(Json("paused")), RunState::paused);
  EXPECT_FALSE(read_run_state(Json("Idle")));
  EXPECT_FALSE(read_run_state(Json(0)));
  JsonWriter w;
  w.begin_object();
  // Like write_jobs, this adds a member to an object that the caller has already opened.
  write_run_state(w, RunState::running);
  w.end_object();
  EXPECT_EQ(w.text(), R"({"state":"running"})");
}

}  // namespace
}  // namespace qlx
