/*
 * Follows a saved queue through its whole life: state becomes JSON text, the text is swapped into
 * place on disk, and the next start reads it back and repairs it. The recovery tests put
 * hand-built text into a temporary folder and call recover, which also acts on the disk: named
 * partial outputs go, a hidden original returns, a damaged file is set aside. The saving tests go
 * through QueueFile, where build fixes the order of the texts and save decides which one stays. No
 * engine or worker runs here.
 */
#include "engine/queue_file.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "model/tool_settings.h"
#include "output/partial_paths.h"
#include "support/job_ids.h"
#include "support/temp_dir.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// GoogleTest makes a new fixture object per test, so each test has its own folder and a leftover
// queue file or partial cannot reach the next one. The queue is that of compress, which is why the
// tests can write compress-queue.json by name.
class QueueFileTest : public ::testing::Test {
 protected:
  fs::path write(const fs::path& relative, std::string_view bytes = "x") const {
    return dir_.write(relative.string(), std::string(bytes));
  }
  static std::string read(const fs::path& p) { return testing::read_file(p.string()); }
  fs::path queue_file() const { return queue_file_path(dir_.path(), ToolKey::compress); }
  // Does to the folder what a program start does, so it can delete, rename and restore files.
  // Tests that call it more than once write the queue file anew before each call.
  EngineState recover() const { return recover_engine_state(dir_.path(), ToolKey::compress); }

  testing::TempDir dir_;
};

// Fields not set here keep the defaults of Job, so tests set just what they are about. The size
// follows the id, 1002 bytes for job 2, so that mixed-up jobs do not compare equal.
Job make_job(std::uint64_t id, JobStatus status) {
  Job job;
  job.id = id;
  job.input = "/in/file" + std::to_string(id) + ".pdf";
  job.base_dir = "/in";
  job.size_bytes = 1000 + id;
  job.status = status;
  return job;
}

// Queue-file text whose jobs may repeat ids and whose in-flight member is given as raw text.
std::string queue_text(const std::vector<Job>& jobs, std::uint64_t next_id, RunState state,
                       std::string_view in_flight = "[]") {
  // An EngineState cannot express these texts: its job list replaces the job under a repeated id,
  // and its in-flight entries are typed. The in-flight argument goes in as it stands, so a wrong
  // shape such as [5] reaches the reader.
  JsonWriter w;
  w.begin_object().key("version").u64(1).key("settings");
  write_tool_settings(w, settings_default(ToolKey::compress));
  write_jobs(w, jobs);
  w.key("next_id").u64(next_id);
  write_run_state(w, state);
  w.key("in_flight").raw(in_flight);
  w.end_object();
  return w.take();
}

TEST_F(QueueFileTest, TextRoundTripsWithKeysInFileOrder) {
  EngineState state;
  state.settings = settings_default(ToolKey::compress);
  state.settings.compress().jpeg_quality = 40;
  state.settings.output.output_dir = fs::path("/out/\u00E9t\u00E9");
  Job done = make_job(1, JobStatus::done);
  done.extra = Json{{"parts", 3}};
  done.outputs = {"/out/a.pdf"};
  state.jobs.insert_or_assign(done);
  state.jobs.insert_or_assign(make_job(2, JobStatus::running));
  state.next_id = 3;
  state.state = RunState::running;
  OutputPlan plan;
  plan.entries.push_back({"/out/b.pdf", "/out/.b.2.qlx-partial.pdf", false});
  plan.scratch = fs::path("/tmp/ocr.2.qlx-partial");
  state.in_flight[2] = in_flight_entry(4242, plan);

  auto text = persisted_to_json(state);
  ASSERT_TRUE(text) << text.error();
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // prefix check.
  EXPECT_EQ(text->rfind("{\"version\":1,\"settings\":{", 0), 0u);
  const auto pos = [&](std::string_view key) {
    return text->find("\"" + std::string(key) + "\":");
  };
  EXPECT_LT(pos("settings"), pos("jobs"));
  // Searching from the end finds the top-level members even if an earlier part of the text holds
  // the same characters.
  EXPECT_LT(text->rfind("\"next_id\":3"), text->rfind("\"state\":\"running\""));
  // Only the partial path and the scratch folder are listed, in that order. The final path
  // /out/b.pdf is left out, because recovery treats the listed paths as things to delete.
  EXPECT_NE(text->find(",\"in_flight\":[{\"pid\":4242,\"partials\":[\"/out/.b.2.qlx-partial.pdf\","
                       "\"/tmp/ocr.2.qlx-partial\"]}]}"),
            std::string::npos);
  EXPECT_EQ(text->find_first_of(" \n\t"), std::string::npos);

  auto back = read_persisted(*text);
  ASSERT_TRUE(back) << back.error();
  // Reading changes nothing: job 2 is still running here. Putting interrupted jobs back in the
  // queue is left to recovery.
  EXPECT_EQ(back->jobs, state.jobs.to_vector());
  EXPECT_EQ(back->next_id, 3u);
  EXPECT_EQ(back->state, RunState::running);
  ASSERT_EQ(back->in_flight.size(), 1u);
  EXPECT_EQ(std::get<InFlightV2>(back->in_flight[0]).pid, 4242u);
  // The reader hands settings back unchecked, so they have to pass through apply_settings before
  // they can be compared.
  EXPECT_EQ(*apply_settings(ToolKey::compress, back->settings, SettingsOccasion::startup),
            state.settings);
}

TEST_F(QueueFileTest, ReadingRefusesDamagedFilesAndToleratesTheRest) {
  // The refused texts below include variations of this one, so it has to be readable itself or
  // their refusal would prove nothing.
  const std::string good = queue_text({make_job(1, JobStatus::queued)}, 2, RunState::idle);
  // Tolerated are outer whitespace, another version number, settings of the wrong type, unknown
  // members and a missing in_flight. Refused are a byte order mark, anything after the closing
  // brace, a repeated or missing member, a negative next_id, a state name in the wrong case, and a
  // single malformed job or in-flight entry, which condemns the whole file. The version case
  // replaces 12 characters, exactly the length of {"version":1.
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {good, true},
      {" \r\n\t" + good + "\n ", true},
      {queue_text({}, 1, RunState::idle).replace(0, 12, "{\"version\":7"), true},
      {"{\"version\":1,\"settings\":5,\"jobs\":[],\"next_id\":1,\"state\":\"idle\"}", true},
      {"{\"extra\":[1,{\"a\":2}],\"version\":1,\"settings\":{},\"jobs\":[],\"next_id\":1,"
       "\"state\":\"idle\"}",
       true},
      {"", false},
      {"{}", false},
      {"\xEF\xBB\xBF" + good, false},
      {good + "x", false},
      {good + std::string(1, '\0'), false},
      {good.substr(0, good.size() - 1), false},  // cut short
      {"{\"version\":1,\"version\":1,\"settings\":{},\"jobs\":[],\"next_id\":1,\"state\":\"idle\"}",
       false},
      {"{\"settings\":{},\"jobs\":[],\"next_id\":1,\"state\":\"idle\"}", false},
      {"{\"version\":1,\"settings\":{},\"jobs\":[],\"next_id\":1}", false},
      {"{\"version\":1,\"settings\":{},\"jobs\":[],\"next_id\":-1,\"state\":\"idle\"}", false},
      {"{\"version\":1,\"settings\":{},\"jobs\":[],\"next_id\":1,\"state\":\"Idle\"}", false},
      {"{\"version\":1,\"settings\":{},\"jobs\":[{}],\"next_id\":1,\"state\":\"idle\"}", false},
      {queue_text({}, 1, RunState::idle, "[5]"), false},
      {queue_text({}, 1, RunState::idle, "[[1,\"a\",\"b\"]]"), false},
      {queue_text({}, 1, RunState::idle, "[{\"pid\":1}]"), false},
      {queue_text({}, 1, RunState::idle, "[{\"pid\":1,\"partials\":[2]}]"), false},
      {queue_text({}, 1, RunState::idle, "{}"), false},
      {"[1,{},[],1,\"idle\",[]]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_persisted(c.text).ok(), c.readable) << c.text;
}

TEST_F(QueueFileTest, ReadsBothInFlightForms) {
  // The array form holds a pid and one path, the object form a pid and a list of paths. One file
  // may mix them, their order is kept, and an unknown member such as "more" is ignored.
  auto p = read_persisted(queue_text(
      {}, 1, RunState::idle,
      "[[7,\"/o/.a.1.qlx-partial.pdf\"],{\"pid\":8,\"partials\":[\"/o/x\"],\"more\":true}]"));
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->in_flight.size(), 2u);
  EXPECT_EQ(p->in_flight[0], InFlight(InFlightV1{7, "/o/.a.1.qlx-partial.pdf"}));
  EXPECT_EQ(p->in_flight[1], InFlight(InFlightV2{8, {"/o/x"}}));
}

TEST_F(QueueFileTest, NoFileGivesTheEmptyStateAndWritesNothing) {
  // A missing file is a normal first start, not damage: ids begin at 1, the settings are the
  // defaults, and merely starting must not create a file.
  const EngineState state = recover();
  EXPECT_TRUE(state.jobs.empty());
  EXPECT_EQ(state.next_id, 1u);
  EXPECT_EQ(state.state, RunState::idle);
  EXPECT_EQ(state.settings, settings_default(ToolKey::compress));
  EXPECT_FALSE(fs::exists(queue_file()));
}

TEST_F(QueueFileTest, NextIdIsPastEveryJobAndNeverWraps) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The result is the larger of the stored value and the highest job id plus one, and at least 1.
  // Stored 3 with jobs 1, 2 and 9 gives 10, while stored 50 with jobs 1 and 2 stays 50. Adding one
  // to the largest 64-bit id would wrap to 0, so there the value stays at the maximum.
  struct Case {
    std::uint64_t stored;
    std::vector<std::uint64_t> job_ids;
    std::uint64_t expected;
  } cases[] = {
      {3, {1, 2, 9}, 10}, {0, {}, 1}, {50, {1, 2}, 50}, {1, {max}, max}, {max, {}, max},
  };
  for (const auto& c : cases) {
    std::vector<Job> jobs;
    for (const auto id : c.job_ids) jobs.push_back(make_job(id, JobStatus::done));
    write("compress-queue.json", queue_text(jobs, c.stored, RunState::idle));
    EXPECT_EQ(recover().next_id, c.expected) << c.stored;
  }
}

TEST_F(QueueFileTest, InterruptedJobsComeBackQueuedWithTheirAttempts) {
  // Every field that recovery resets is given a non-default value first, so a forgotten reset
  // shows up in the comparison below.
  Job paused = make_job(1, JobStatus::paused);
  paused.attempts = 2;
  paused.error_kind = ErrorKind::crashed;
  paused.progress = 0.4;
  paused.stage = "OCR";
  paused.stage_current = 3;
  paused.stage_total = 10;
  paused.started_at = 1000;
  paused.finished_at = 900;
  paused.active_ms = 5000;
  paused.warnings = 4;
  paused.pages = 12;
  paused.output = fs::path("/out/a.pdf");
  Job failed = make_job(2, JobStatus::failed);
  failed.message = "Encrypted";
  failed.progress = 0.5;
  write("compress-queue.json", queue_text({paused, failed}, 3, RunState::paused));

  const EngineState state = recover();
  ASSERT_EQ(testing::job_ids(state.jobs), (std::vector<std::uint64_t>{1, 2}));
  // Starting from a copy of the stored job also proves what must survive: the 2 attempts already
  // used, the error kind, the page count and the output path. Only what described the interrupted
  // run is cleared.
  Job expected = paused;
  expected.status = JobStatus::queued;
  expected.message = "Interrupted \u2014 will restart";
  expected.progress = 0;
  expected.stage.reset();
  expected.stage_current = 0;
  expected.stage_total.reset();
  expected.started_at.reset();
  expected.finished_at.reset();
  expected.active_ms = 0;
  expected.warnings = 0;
  EXPECT_EQ(*state.jobs.find(1), expected);
  EXPECT_EQ(*state.jobs.find(2), failed);  // final jobs stay as they were
  EXPECT_EQ(state.state, RunState::paused);
}

TEST_F(QueueFileTest, RunStateComesBackPausedOnlyWithQueuedWork) {
  // Paused needs two things: a stored state other than idle, and at least one job that is queued
  // once interrupted jobs have been put back. A stored running state with one running job
  // therefore gives paused, while the same state with only finished jobs gives idle. None of the
  // cases comes back as running.
  struct Case {
    RunState stored;
    std::vector<JobStatus> statuses;
    RunState expected;
  } cases[] = {
      {RunState::running, {JobStatus::done, JobStatus::done}, RunState::idle},
      {RunState::idle, {JobStatus::queued}, RunState::idle},
      {RunState::running, {JobStatus::running}, RunState::paused},
      {RunState::paused, {JobStatus::failed, JobStatus::queued}, RunState::paused},
      {RunState::running, {}, RunState::idle},
  };
  for (const auto& c : cases) {
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < c.statuses.size(); ++i)
      jobs.push_back(make_job(i + 1, c.statuses[i]));
    write("compress-queue.json", queue_text(jobs, 1, c.stored));
    EXPECT_EQ(recover().state, c.expected) << run_state_name(c.stored);
  }
  // A queued job later replaced under the same id still counts.
  write("compress-queue.json",
        queue_text({make_job(4, JobStatus::queued), make_job(4, JobStatus::done)}, 1,
                   RunState::running));
  // Job 4 ends up done, so the final list holds no queued job. The answer is still paused because
  // the queued entry is counted as it is read, before the later one replaces it.
  EXPECT_EQ(recover().state, RunState::paused);
}

TEST_F(QueueFileTest, RepeatedIdKeepsThePlaceAndTakesTheLaterData) {
  write("compress-queue.json",
        queue_text({make_job(4, JobStatus::done), make_job(5, JobStatus::queued),
                    make_job(4, JobStatus::failed)},
                   1, RunState::idle));
  // The later entry for job 4 overwrites the data in the first one's slot, so the order is 4, 5
  // and not 5, 4.
  const EngineState state = recover();
  EXPECT_EQ(testing::job_ids(state.jobs), (std::vector<std::uint64_t>{4, 5}));
  EXPECT_EQ(state.jobs.find(4)->status, JobStatus::failed);
}

TEST_F(QueueFileTest, UnreadableFileIsKeptAsideBeforeTheQueueStartsEmpty) {
  // An earlier set-aside file is already in the way, and it must not stop the newer damaged file
  // from taking that name.
  write("compress-queue.json.bad", "an older damaged file");
  const std::string damaged = "{\"version\":1,\"jobs\":[";
  write("compress-queue.json", damaged);
  ::testing::internal::CaptureStderr();
  const EngineState state = recover();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(state.jobs.empty());
  EXPECT_EQ(state.state, RunState::idle);
  EXPECT_FALSE(fs::exists(queue_file()));
  // The damaged bytes are kept unchanged under the other name, and the queue's own path is free
  // for the next save.
  EXPECT_EQ(read(queue_bad_path(queue_file())), damaged);
  EXPECT_NE(said.find("compress-queue.json.bad"), std::string::npos) << said;
}

TEST_F(QueueFileTest, SettingsGoThroughTheSettingsProcedure) {
  write("compress-queue.json",
        "{\"version\":1,\"settings\":{\"jpegQuality\":500,\"parallelFiles\":0},\"jobs\":[],"
        "\"next_id\":1,\"state\":\"idle\"}");
  EngineState state = recover();
  // Numbers outside their range move to the nearest limit: a quality of 500 becomes 95 and 0
  // parallel files become 1.
  EXPECT_EQ(state.settings.compress().jpeg_quality, 95u);
  EXPECT_EQ(state.settings.engine.parallel_files, 1u);
  write("compress-queue.json",
        "{\"version\":1,\"settings\":{\"jpegQuality\":\"high\"},\"jobs\":[],\"next_id\":1,"
        "\"state\":\"idle\"}");
  // A value of the wrong type is not clamped. The settings fall back to the defaults, and the file
  // still counts as readable.
  EXPECT_EQ(recover().settings, settings_default(ToolKey::compress));
}

TEST_F(QueueFileTest, RecoveryDeletesPartialOutputsOfBothForms) {
  // The array form can name only the PDF, yet the text file beside it with the same stem has to go
  // as well.
  const fs::path v1 = write("out/.a.1.qlx-partial.pdf");
  const fs::path v1_text = write("out/.a.1.qlx-partial.txt");
  const fs::path folder = write("out/.b.2.qlx-partial/part_1.pdf").parent_path();
  write("out/.b.2.qlx-partial/sub/part_2.pdf");
  const fs::path kept = write("out/.c.3.qlx-partial.pdf");
  const fs::path final_output = write("out/a.pdf");
  // The object entry holds a folder with contents, a path that no longer exists, a finished output
  // without the partial mark, and that same output followed by a NUL and the mark. The last one
  // ends like a partial when compared as a string, but a system call would delete a.pdf.
  const std::string in_flight =
      "[[7,\"" + v1.string() + "\"],{\"pid\":8,\"partials\":[\"" + folder.string() + "\",\"" +
      (dir_.path() / "gone.qlx-partial").string() + "\",\"" + final_output.string() + "\",\"" +
      final_output.string() + "\\u0000.qlx-partial\"]}]";  // the system would stop at the NUL
  write("compress-queue.json", queue_text({}, 1, RunState::idle, in_flight));
  recover();
  EXPECT_FALSE(fs::exists(v1));
  EXPECT_FALSE(fs::exists(v1_text));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(kept));          // not named in the file
  EXPECT_TRUE(fs::exists(final_output));  // named, but not a partial output
}

TEST_F(QueueFileTest, PartialDeletionNeverFollowsLinks) {
  const fs::path precious = write("precious/keep.pdf");
  const fs::path link_to_folder = dir_.path() / "out/.d.4.qlx-partial";
  fs::create_directories(link_to_folder.parent_path());
  fs::create_directory_symlink(precious.parent_path(), link_to_folder);
  const fs::path folder = write("out/.e.5.qlx-partial/part.pdf").parent_path();
  fs::create_directory_symlink(precious.parent_path(), folder / "inside");
  const fs::path link_to_file = dir_.path() / "out/.f.6.qlx-partial.pdf";
  fs::create_symlink(precious, link_to_file);

  // Three places where a link could lead out: a partial that is itself a link to a folder, a link
  // inside a real partial folder, and a link to a file. The link is removed each time and its
  // target stays.
  remove_in_flight_partials(InFlightV2{1, {link_to_folder, folder, link_to_file}});
  // Asking exists would follow the link and answer for its target, so the link itself is tested.
  EXPECT_FALSE(fs::is_symlink(link_to_folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::is_symlink(link_to_file));
  EXPECT_EQ(read(precious), "x");
}

TEST_F(QueueFileTest, APartialFolderNamedWithATrailingSlashIsDeleted) {
  const fs::path folder = write("out/.b.2.qlx-partial/part_1.pdf").parent_path();
  // A path that ends in a slash has an empty filename in std::filesystem, so the partial mark has
  // to be looked for in the last real component. The parent folder must survive.
  remove_in_flight_partials(InFlightV2{1, {folder.string() + "//"}});
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(dir_.path() / "out"));
}

TEST_F(QueueFileTest, AnOriginalCutOffWhileBeingReplacedComesBack) {
  // This name is 254 bytes long. With the hidden name's additions it would pass the 255 bytes that
  // common Linux file systems allow, so the hidden name cannot carry it whole.
  const std::string long_name = std::string(250, 'l') + ".pdf";
  struct Case {
    const char* what;
    std::string name;
    bool original_still_there;
  } cases[] = {
      {"original gone from its path", "a.pdf", false},
      {"original still at its path", "b.pdf", true},
      {"a name shortened for its hidden name", long_name, false},
  };
  // A name holding a NUL would reach the system as a shorter one: ".a" is the user's own file.
  write("in/.a", "the user's");
  // The length of 25 is given because a plain C string would end at the NUL, after ".a". The entry
  // must neither touch that file nor create "a" from it.
  remove_in_flight_partials(InFlightV2{
      1, {(dir_.path() / "in" / std::string(".a\0b.qlx-partial.original", 25)).string()}});
  EXPECT_EQ(read(dir_.path() / "in" / ".a"), "the user's");
  EXPECT_FALSE(fs::exists(dir_.path() / "in" / "a"));

  for (const auto& c : cases) {
    const fs::path original = dir_.path() / "in" / c.name;
    const fs::path hidden = hidden_original_path(original.string());
    write(hidden.lexically_relative(dir_.path()), "the original");
    if (c.original_still_there) write(original.lexically_relative(dir_.path()), "its replacement");
    // The job's input still has the full original path, which a shortened hidden name cannot give
    // back.
    Job job = make_job(1, JobStatus::running);
    job.input = original;
    const std::string in_flight = "[{\"pid\":8,\"partials\":[\"" + hidden.string() + "\"]}]";
    write("compress-queue.json", queue_text({job}, 2, RunState::running, in_flight));
    recover();
    EXPECT_FALSE(fs::exists(hidden)) << c.what;
    // The hidden file moves back only when its old path is empty. If a replacement already stands
    // there, that one wins and the hidden copy is deleted.
    EXPECT_EQ(read(original), c.original_still_there ? "its replacement" : "the original")
        << c.what;
    fs::remove(original);
  }
}

TEST_F(QueueFileTest, AQueueFileNestedTooDeeplyIsKeptAside) {
  Job job = make_job(1, JobStatus::done);
  std::string text = queue_text({job}, 2, RunState::idle);
  // The job's `extra` holds 100,000 nested arrays.
  const std::string marker = "\"extra\":";
  const std::size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << text;
  const std::size_t value = at + marker.size();
  // The value ends at the first comma or closing brace, which holds only while the default extra
  // is a plain value without either.
  const std::size_t value_end = text.find_first_of(",}", value);
  // The brackets balance, so the text is well formed and only its depth is wrong. A parser that
  // recursed once per level could exhaust the stack here instead of returning an error.
  text.replace(value, value_end - value, std::string(100'000, '[') + std::string(100'000, ']'));
  write("compress-queue.json", text);
  ::testing::internal::CaptureStderr();
  const EngineState state = recover();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(state.jobs.empty());
  EXPECT_EQ(read(queue_bad_path(queue_file())), text);
}

TEST_F(QueueFileTest, AtomicWriteReplacesTheFileAndLeavesNoCopy) {
  write("compress-queue.json", "old");
  ASSERT_TRUE(write_json_atomic(queue_file(), "new"));
  EXPECT_EQ(read(queue_file()), "new");
  // The text goes through a temporary file beside the target, and after a successful write that
  // file must have become the target.
  EXPECT_FALSE(fs::exists(queue_temp_path(queue_file())));
  EXPECT_EQ(queue_temp_path(queue_file()).filename(), "compress-queue.json.tmp");

  // A folder that does not exist: the failure reaches the caller.
  EXPECT_FALSE(write_json_atomic(dir_.path() / "missing/ocr-queue.json", "x"));
}

TEST_F(QueueFileTest, TextBuiltLastWinsWhateverOrderTheWritesCome) {
  QueueFile file(queue_file());
  EngineState state;
  state.settings = settings_default(ToolKey::compress);
  state.jobs.insert_or_assign(make_job(1, JobStatus::queued));
  // The order is set when a text is built, not when it is saved. This first text holds one job,
  // the next one holds two.
  auto periodic = file.build(state);
  state.jobs.insert_or_assign(make_job(2, JobStatus::queued));
  auto at_shutdown = file.build(state);
  ASSERT_TRUE(periodic && at_shutdown);

  ASSERT_TRUE(file.save(*at_shutdown));
  // Passing over an outdated text counts as success, so a slow periodic save does not report an
  // error after the shutdown save has landed.
  ASSERT_TRUE(file.save(*periodic));  // late: passed over, the newer text stays
  EXPECT_EQ(read(queue_file()), at_shutdown->bytes);
}

TEST_F(QueueFileTest, FailedWriteIsReportedAndALaterTextStillLands) {
  const fs::path missing = dir_.path() / "missing";
  QueueFile file(missing / "ocr-queue.json");
  EngineState state;
  state.settings = settings_default(ToolKey::ocr);
  auto first = file.build(state);
  ASSERT_TRUE(first);
  EXPECT_FALSE(file.save(*first));
  fs::create_directory(missing);
  // A text counts as saved only after its write succeeds. If the failed try had counted, this
  // second save would be passed over and no file would appear.
  EXPECT_TRUE(file.save(*first));  // the queue was still unsaved: the same text can go again
  EXPECT_EQ(read(file.path()), first->bytes);
}

TEST_F(QueueFileTest, TextThatIsNotUtf8IsNeverWritten) {
  write("compress-queue.json", "last good");
  QueueFile file(queue_file());
  EngineState state;
  state.settings = settings_default(ToolKey::compress);
  Job job = make_job(1, JobStatus::queued);
  // The byte 0xFF cannot occur in UTF-8, though a Linux file name may hold it. The error comes
  // from build, before any file is opened, so the last good queue stays on disk.
  job.input = "/in/\xFF.pdf";
  state.jobs.insert_or_assign(job);
  EXPECT_FALSE(file.build(state));
  EXPECT_EQ(read(queue_file()), "last good");
}

}  // namespace
}  // namespace qlx
