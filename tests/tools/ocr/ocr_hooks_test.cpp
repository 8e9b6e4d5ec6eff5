/*
 * Checks the OCR hooks by running them inside a whole engine over fakes, from the request a worker
 * is given to the way its end settles the job. A test queues PDFs, starts the queue, writes the
 * files a worker would write, and plays its lines and its exit. Plans and partial paths have to be
 * read while the job is in flight, since they cannot be looked up after its end. Slots come from a
 * shared budget, and redacting jobs also get a scratch folder below the run's own temporary root,
 * so nothing is left outside the test's folder.
 */
#include "tools/ocr/ocr_hooks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/tool_run.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using testing::ToolRun;

// One OCR process per file makes a job take a single slot, and four files may run together. The
// budget tests raise the first number.
ToolSettings ocr_settings() {
  ToolSettings s = ocr_settings_default();
  s.ocr().jobs_per_file = 1;
  s.engine.parallel_files = 4;
  return s;
}

// An OCR engine whose scratch folders go below the test's own folder.
struct OcrRun : ToolRun {
  // Uses the base's empty constructor because the hooks need a path below `dir`, which exists only
  // once the base is built.
  explicit OcrRun(ToolSettings settings = ocr_settings()) {
    ::unsetenv("QLX_NAME_MODEL_DIR");
    temp_root = dir.path() / "tmp";
    // Only the root is made here. The private folder inside it is left for the engine to make, or
    // for a test to plant something in its place.
    fs::create_directories(temp_root);
    build(ocr_hooks(ToolServices{}, temp_root), std::move(settings));
  }
  // Repeats the path the hooks are expected to use. The effective user id in the name gives each
  // user a folder of their own.
  fs::path private_dir() const {
    return temp_root / ("corvane-pdf-tools-scratch-" + std::to_string(::geteuid()));
  }
  // Lies below `dir`, so it is deleted together with the test's folder.
  fs::path temp_root;
};

// Only switches redaction on; what to hide and how stays at the defaults.
void redact_tags(ToolSettings& s) {
  s.ocr().redact.enabled = true;
}

// The redaction settings are sent even while redaction is off, but "scratch" is then null.
TEST(OcrRequest, CarriesTheOptionsAsTheWorkerReadsThem) {
  OcrRun run;
  const fs::path input = run.pdf("scan.pdf");
  run.add({input});
  auto started = run.start();
  ASSERT_EQ(started.size(), 1u);
  // The worker writes to a hidden partial file beside the input, not to the final name.
  const std::string partial = (input.parent_path() / ".scan_ocr.1.qlx-partial.pdf").string();
  Json redact = redact_settings_value(RedactSettings{});
  redact["nameModel"] = nullptr;
  const Json expected = {{"input", input.string()},
                         {"options",
                          {{"jobs", 1},
                           {"language", {"eng"}},
                           {"mode", "skip"},
                           {"optimize", 1},
                           {"output_type", "auto"},
                           {"pdfa_backend", "internal"},
                           {"rasterizer", "pypdfium"},
                           {"rotate_pages", false}}},
                         {"output", partial},
                         {"redact", redact},
                         {"scratch", nullptr},
                         {"tool", "ocr"}};
  // Compared as one text, so a key that is added, missing or changed fails the test.
  EXPECT_EQ(started[0].request, *dump_json(expected));
}

// An optional key is left out when its setting is off, not sent as false. Deskew depends on the
// mode as well: it is dropped for redo and sent for force.
TEST(OcrRequest, OptionalOptionsFollowTheSettings) {
  struct Case {
    const char* name;
    std::function<void(OcrSettings&)> change;
    std::function<void(const Json& options)> check;
  };
  const Case cases[] = {
      {"deskew is not sent when redoing",
       [](OcrSettings& o) {
         o.deskew = true;
         o.mode = OcrMode::redo;
       },
       [](const Json& o) {
         EXPECT_FALSE(o.contains("deskew"));
         EXPECT_EQ(o["mode"], "redo");
       }},
      {"deskew is sent when forcing",
       [](OcrSettings& o) {
         o.deskew = true;
         o.mode = OcrMode::force;
       },
       [](const Json& o) { EXPECT_EQ(o["deskew"], true); }},
      {"signatures", [](OcrSettings& o) { o.invalidate_signatures = true; },
       [](const Json& o) { EXPECT_EQ(o["invalidate_digital_signatures"], true); }},
      {"nothing optional is sent as false", [](OcrSettings&) {},
       [](const Json& o) {
         EXPECT_FALSE(o.contains("deskew"));
         EXPECT_FALSE(o.contains("invalidate_digital_signatures"));
         EXPECT_FALSE(o.contains("sidecar"));
       }},
      {"languages in stored order, PDF/A and optimisation",
       [](OcrSettings& o) {
         o.languages = {"deu", "eng"};
         o.output_type = "pdfa";
         o.optimize = 3;
       },
       [](const Json& o) {
         EXPECT_EQ(o["language"], Json({"deu", "eng"}));
         EXPECT_EQ(o["output_type"], "pdfa");
         EXPECT_EQ(o["optimize"], 3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolSettings settings = ocr_settings();
    c.change(settings.ocr());
    OcrRun run(settings);
    run.add({run.pdf("a.pdf")});
    auto started = run.start();
    ASSERT_EQ(started.size(), 1u);
    // Each case has its own engine, so its check sees the options of that case's change alone.
    c.check(ToolRun::request(started[0])["options"]);
  }
}

// The text file is a second entry in the job's plan, and the worker is told its partial path, not
// its final one.
TEST(OcrRequest, TheSidecarIsAnOptionalSecondOutput) {
  ToolSettings settings = ocr_settings();
  settings.ocr().sidecar = true;
  OcrRun run(settings);
  const fs::path input = run.pdf("a.pdf");
  run.add({input});
  auto started = run.start();
  ASSERT_EQ(started.size(), 1u);
  const OutputPlan plan = run.plan(1);
  ASSERT_EQ(plan.entries.size(), 2u);
  // This mark is what lets the job end as done although the worker leaves no text; the PDF alone
  // is then put in place.
  EXPECT_TRUE(plan.entries[1].optional);
  EXPECT_EQ(plan.entries[1].final_path, input.parent_path() / "a_ocr.txt");
  EXPECT_EQ(ToolRun::request(started[0])["options"]["sidecar"],
            plan.entries[1].partial_path.string());

  // The worker writes the PDF but no text: the job is done with the PDF alone.
  std::ofstream(plan.entries[0].partial_path) << "%PDF-1.7 ocr";
  run.done(started[0], 0);
  const Job job = run.job(1);
  EXPECT_EQ(job.status, JobStatus::done);
  EXPECT_TRUE(fs::exists(input.parent_path() / "a_ocr.pdf"));
  EXPECT_FALSE(fs::exists(input.parent_path() / "a_ocr.txt"));
}

// In place, the text output takes the name scan.txt, which the user's own file already has. Both
// the PDF and that file must go to the trash before they are replaced.
TEST(OcrCommit, InPlaceATextFileOfTheUsersIsKeptAsTheOriginalIs) {
  ToolSettings settings = ocr_settings();
  settings.ocr().sidecar = true;
  settings.output.output_mode = OutputMode::replace;
  OcrRun run(settings);
  // The fake trash is an ordinary folder below the test's own, so the files moved there can be
  // read back.
  run.world.trash = testing::FolderTrash(run.dir.path() / "trash");
  const fs::path input = run.pdf("scan.pdf");
  // Named after the input without "_ocr", because replace mode writes to the input's own name.
  const std::string notes = run.dir.write("scan.txt", "the user's own notes");
  run.add({input});
  auto started = run.start();
  ASSERT_EQ(started.size(), 1u);
  const OutputPlan plan = run.plan(1);
  ASSERT_EQ(plan.entries.size(), 2u);
  std::ofstream(plan.entries[0].partial_path) << "%PDF-1.7 ocr";
  std::ofstream(plan.entries[1].partial_path) << "recognised text";
  run.done(started[0], 0);

  EXPECT_EQ(run.job(1).status, JobStatus::done) << run.job(1).message.value_or("");
  EXPECT_EQ(testing::read_file(input.string()), "%PDF-1.7 ocr");
  EXPECT_EQ(testing::read_file(notes), "recognised text");
  // Both old contents have to be found here unchanged; losing either would mean a user's file was
  // overwritten for good.
  EXPECT_EQ(testing::read_file(run.dir.str("trash/scan.pdf")), testing::kPdfBytes);
  EXPECT_EQ(testing::read_file(run.dir.str("trash/scan.txt")), "the user's own notes");
}

// A job takes all its slots at once or none: 5 held and 4 wanted make 9, over the capacity of 8,
// so it stays queued.
TEST(OcrBudget, AJobTakesItsJobsPerFileSlots) {
  // Capacity 8, another tool holding 5: a job wanting 4 waits until at most 4 are in use.
  ToolSettings settings = ocr_settings();
  settings.ocr().jobs_per_file = 4;
  OcrRun run(settings);
  run.add({run.pdf("a.pdf")});
  ASSERT_TRUE(run.world.budget->acquire_slots(5).granted);
  EXPECT_TRUE(run.start().empty());
  EXPECT_EQ(run.job(1).status, JobStatus::queued);
  // With 4 still held, 4 + 4 just fits, and the next pass starts the job.
  run.world.budget->release_slots(1);
  auto started = run.pass();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(run.world.budget->in_use(), 8u);
  // A skipped job gives its slots back too. The 4 left in use belong to the other holder.
  run.done(started[0], 6);
  EXPECT_EQ(run.world.budget->in_use(), 4u);
}

// A job wanting 12 of 8 slots would never start if it had to wait for them all, so it takes the
// full 8. The worker is still told 12.
TEST(OcrBudget, MoreJobsPerFileThanProcessorsHoldsThemAllButAsksForItsSetting) {
  ToolSettings settings = ocr_settings();
  settings.ocr().jobs_per_file = 12;
  OcrRun run(settings);
  run.add({run.pdf("a.pdf"), run.pdf("b.pdf")});
  auto started = run.start();
  ASSERT_EQ(started.size(), 1u);  // the second waits: all 8 slots are held
  EXPECT_EQ(run.world.budget->in_use(), 8u);
  EXPECT_EQ(ToolRun::request(started[0])["options"]["jobs"], 12);
}

// The queue itself starts, but each job is refused before a worker is launched. The attempts stay
// at 0, no slot stays in use and the original keeps its bytes.
TEST(OcrRedaction, ReplaceModeFailsEveryJobWithoutTouchingTheOriginal) {
  ToolSettings settings = ocr_settings();
  redact_tags(settings);
  settings.output.output_mode = OutputMode::replace;
  OcrRun run(settings);
  const fs::path a = run.pdf("a.pdf");
  run.add({a, run.pdf("b.pdf")});
  EXPECT_TRUE(run.start().empty());
  for (const Job& job : run.jobs()) {
    EXPECT_EQ(job.status, JobStatus::failed);
    EXPECT_EQ(job.error_kind, ErrorKind::output_error);
    EXPECT_EQ(job.message, std::string(kRedactedReplaceRefused));
    EXPECT_EQ(job.attempts, 0u);
  }
  EXPECT_TRUE(run.world.workers.started.empty());
  EXPECT_EQ(testing::read_file(a.string()), testing::kPdfBytes);
  EXPECT_EQ(run.world.budget->in_use(), 0u);
}

// The scratch folder can hold unredacted pages, so it must be gone after a success, a skip and a
// failure alike.
TEST(OcrRedaction, TheScratchFolderLiesInAPrivateFolderAndGoesAtEveryEnd) {
  struct Case {
    const char* name;
    int code;
    JobStatus status;
  };
  for (const Case c : {Case{"success", 0, JobStatus::done}, Case{"skip", 6, JobStatus::skipped},
                       Case{"failure", 2, JobStatus::failed}}) {
    SCOPED_TRACE(c.name);
    ToolSettings settings = ocr_settings();
    redact_tags(settings);
    OcrRun run(settings);
    run.add({run.pdf("a.pdf")});
    auto started = run.start();
    ASSERT_EQ(started.size(), 1u);
    // Read before the worker's end, since the scratch path cannot be looked up afterwards.
    const OutputPlan plan = run.plan(1);
    ASSERT_TRUE(plan.scratch);
    EXPECT_EQ(plan.scratch->parent_path(), run.private_dir());
    const std::string name = plan.scratch->filename().string();
    // The process id in the name keeps two running programs of the same user from choosing the
    // same folder.
    EXPECT_TRUE(name.starts_with("qlx-" + std::to_string(::getpid()) + "-1-")) << name;
    EXPECT_TRUE(name.ends_with(".qlx-partial")) << name;
    // The worker makes the scratch folder itself.
    EXPECT_FALSE(fs::exists(*plan.scratch));
    EXPECT_EQ(ToolRun::request(started[0])["scratch"], plan.scratch->string());
    EXPECT_EQ(ToolRun::request(started[0])["redact"]["enabled"], true);

    struct stat st {};
    // lstat does not follow links, so a link in this place would show its own mode and not that of
    // its target.
    ASSERT_EQ(::lstat(run.private_dir().c_str(), &st), 0);
    // The mask also covers the set-id and sticky bits, so the mode has to be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Plays the worker's part: it makes the folder and leaves a page in it, so the clean-up has to
    // remove a folder that is not empty.
    fs::create_directory(*plan.scratch);
    std::ofstream(*plan.scratch / "page-1.png") << "unredacted";
    std::ofstream(plan.entries[0].partial_path) << "%PDF-1.7 redacted";
    run.done(started[0], c.code, R"({"redactedCount":2})");
    EXPECT_EQ(run.job(1).status, c.status);
    EXPECT_FALSE(fs::exists(*plan.scratch));
  }
}

// When something other than a real folder stands at the private path, the job fails instead of
// using or replacing it.
TEST(OcrRedaction, AScratchHomeThatIsNotOursFailsTheJob) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& home, const fs::path& elsewhere)> plant;
    std::string message_end;
  };
  const Case cases[] = {
      {"a link to a folder",
       [](const fs::path& home, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, home);
       },
       ": it is a link"},
      {"a file", [](const fs::path& home, const fs::path&) { std::ofstream(home) << "x"; },
       ": it is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolSettings settings = ocr_settings();
    redact_tags(settings);
    OcrRun run(settings);
    const fs::path elsewhere = run.dir.path() / "elsewhere";
    fs::create_directory(elsewhere);
    // Set explicitly so that the process's umask has no say. 0755 differs from the 0700 of a
    // private folder, so a change of mode made through the link would show.
    fs::permissions(elsewhere, fs::perms(0755));
    // Planted after the run has made its temporary root and before the start, which is when the
    // private folder is first needed.
    c.plant(run.private_dir(), elsewhere);
    run.add({run.pdf("a.pdf")});
    EXPECT_TRUE(run.start().empty());
    const Job job = run.job(1);
    EXPECT_EQ(job.status, JobStatus::failed);
    EXPECT_EQ(job.error_kind, ErrorKind::output_error);
    EXPECT_EQ(job.message, "Cannot use the folder " + run.private_dir().string() + c.message_end);
    // Nothing was made or changed where the link points.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0755));
  }
}

// A private folder that already exists and belongs to the user is used again, but its mode is
// first narrowed to the owner.
TEST(OcrRedaction, AnOpenScratchHomeOfOursIsClosedToOthers) {
  ToolSettings settings = ocr_settings();
  redact_tags(settings);
  OcrRun run(settings);
  fs::create_directory(run.private_dir());
  // Set in a step of its own, because the umask would normally remove some of these bits when the
  // folder is created.
  fs::permissions(run.private_dir(), fs::perms(0777));
  run.add({run.pdf("a.pdf")});
  ASSERT_EQ(run.start().size(), 1u);
  EXPECT_EQ(fs::status(run.private_dir()).permissions(), fs::perms::owner_all);
}

// The exit code alone does not settle a job: code 10 is a success when the worker left a PDF and a
// failure when it left none.
TEST(OcrOutcomes, WorkerEndingsSettleTheJob) {
  struct Case {
    const char* name;
    int code;
    const char* extra;
    bool write_partial;
    JobStatus status;
    std::optional<ErrorKind> kind;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"success with a redaction count", 0, R"({"redactedCount":1})", true, JobStatus::done,
       std::nullopt, "1 item redacted"},
      {"success without extra has no message", 0, "", true, JobStatus::done, std::nullopt,
       std::nullopt},
      {"PDF/A failed but a regular PDF is kept", 10, R"({"redactedCount":1})", true,
       JobStatus::done, std::nullopt,
       "1 item redacted · Saved as regular PDF (PDF/A conversion failed)"},
      {"PDF/A failed and nothing is kept", 10, "", false, JobStatus::failed, ErrorKind::other,
       "Can't be made into valid PDF/A — choose Auto or Plain PDF format"},
      {"unread pages", 0, R"({"redactedCount":0,"unreadPages":2})", true, JobStatus::done,
       std::nullopt,
       "Nothing found to redact — check the text yourself · 2 page(s) have no readable text — "
       "check them for personal information"},
      {"already has text", 6, R"({"pages":3})", true, JobStatus::skipped,
       ErrorKind::already_has_text, "Already has text (choose Skip/Redo/Force mode to process it)"},
      {"invalid input is not retried", 2, "", false, JobStatus::failed, ErrorKind::invalid_input,
       "Invalid or unsupported PDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrRun run;
    run.add({run.pdf("a.pdf")});
    auto started = run.start();
    ASSERT_EQ(started.size(), 1u);
    // Kept as a copy, because the checks after the worker's end still need its paths.
    const OutputPlan plan = run.plan(1);
    if (c.write_partial) std::ofstream(plan.entries[0].partial_path) << "%PDF-1.7 ocr";
    run.done(started[0], c.code, c.extra);
    const Job job = run.job(1);
    EXPECT_EQ(job.status, c.status);
    EXPECT_EQ(job.error_kind, c.kind);
    EXPECT_EQ(job.message, c.message);
    // One attempt in every row. For invalid input this also shows that the job was not put back in
    // the queue.
    EXPECT_EQ(job.attempts, 1u);
    // The partial file is gone after every ending, whether it became the final file, was dropped
    // or was never written.
    EXPECT_FALSE(fs::exists(plan.entries[0].partial_path));
    if (c.status == JobStatus::skipped) {
      // The worker did send {"pages":3} here; an OCR skip does not keep it.
      EXPECT_TRUE(job.extra.is_null());
    }
    if (c.status == JobStatus::done) {
      EXPECT_TRUE(fs::exists(plan.entries[0].final_path));
      EXPECT_EQ(job.progress, 1.0);
    }
  }
}

// The worker dies without a done line, so the reason has to come from what it wrote to its error
// output.
TEST(OcrOutcomes, ExitWithoutDoneUsesTheNewestErrorLine) {
  OcrRun run;
  run.add({run.pdf("a.pdf")});
  auto started = run.start();
  ASSERT_EQ(started.size(), 1u);
  run.error_line(1, "ocrmypdf: error: unrecognized arguments: --bogus");
  // Exit code 1 with no done line before it; the error line becomes the job's message behind a
  // fixed prefix.
  run.ended(started[0], 1);
  const Job job = run.job(1);
  EXPECT_EQ(job.status, JobStatus::failed);
  EXPECT_EQ(job.error_kind, ErrorKind::other);
  EXPECT_EQ(job.message, "Invalid OCR settings: ocrmypdf: error: unrecognized arguments: --bogus");
}

// A missing program would fail each job in turn, so the whole queue pauses. The job returns to the
// queue and this attempt is not counted, so the attempts read 0 where an ordinary ending leaves 1.
TEST(OcrOutcomes, AMissingComponentPausesTheEngine) {
  OcrRun run;
  run.add({run.pdf("a.pdf")});
  auto started = run.start();
  ASSERT_EQ(started.size(), 1u);
  run.done(started[0], 3, "", "tesseract is not installed");
  EXPECT_EQ(run.run_state(), RunState::paused);
  const Job job = run.job(1);
  EXPECT_EQ(job.status, JobStatus::queued);
  EXPECT_EQ(job.attempts, 0u);
  EXPECT_EQ(job.message, "tesseract is not installed");
}

// The expected values are written as start + width * share, which shows the band each stage fills.
TEST(OcrProgress, StagesFillTheirBands) {
  OcrRun run;
  run.add({run.pdf("a.pdf")});
  auto started = run.start();
  ASSERT_EQ(started.size(), 1u);
  run.line(1, R"({"t":"stage","desc":"OCR","total":4,"unit":"page"})");
  run.line(1, R"({"t":"progress","current":2})");
  // This stage runs from 0.08 to 0.85, so 2 of 4 pages gives 0.465.
  EXPECT_DOUBLE_EQ(run.job(1).progress, 0.08 + 0.77 * 0.5);
  // The page count is taken from the stage's "total".
  EXPECT_EQ(run.job(1).pages, 4u);
  run.line(1, R"({"t":"stage","desc":"Final pass: Checking"})");
  // Stages of the final pass are placed between 0.55 and 0.97, and this one stands at 0.97 of that
  // stretch: about 0.957.
  EXPECT_DOUBLE_EQ(run.job(1).progress, 0.55 + 0.42 * 0.97);
}

// Settings that cannot work are refused before the queue runs, so no job is touched and the engine
// stays idle.
TEST(OcrStart, UnworkableRedactionIsRefusedAtStart) {
  struct Case {
    const char* name;
    std::function<void(RedactSettings&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"nothing to hide",
       [](RedactSettings& r) {
         r.names = r.account = r.card = r.gov_id = r.email = r.phone = r.dob = r.address =
             RedactLevel::keep;
       },
       "Choose what to redact, or turn redaction off."},
      {"names without the name finder", [](RedactSettings& r) { r.find_names = true; },
       "Download the name finder first, or turn off “Find names automatically”."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolSettings settings = ocr_settings();
    redact_tags(settings);
    c.change(settings.ocr().redact);
    // Has to come before the variable is set, because the constructor removes it. The folder it is
    // then pointed to is never made, so no name finder is found there.
    OcrRun run(settings);
    ::setenv("QLX_NAME_MODEL_DIR", (run.dir.path() / "no-model").c_str(), 1);
    run.add({run.pdf("a.pdf")});
    // Calls the engine directly, because the helper start() expects acceptance. The variable is
    // removed before the first ASSERT, which could leave the test early and pass it on to later
    // tests.
    auto started = run.engine->start();
    ::unsetenv("QLX_NAME_MODEL_DIR");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.message);
    EXPECT_EQ(run.run_state(), RunState::idle);
  }
}

// The order is fixed: the redaction count, then the note, with " · " between parts. A part with
// nothing to say leaves no separator behind.
TEST(OcrSummary, PartsAreJoinedInOrder) {
  struct Case {
    const char* extra;
    std::optional<std::string> note;
    std::optional<std::string> message;
  };
  // Counts that are zero for unread pages, negative or not whole give no text, and an extra that
  // is not an object leaves the note alone.
  const Case cases[] = {
      {"null", std::nullopt, std::nullopt},
      {R"({"unreadPages":0})", std::nullopt, std::nullopt},
      {R"({"unreadPages":-1,"redactedCount":1.5})", std::nullopt, std::nullopt},
      {R"({"unreadPages":3})", std::nullopt,
       "3 page(s) have no readable text — check them for personal information"},
      {R"({"redactedCount":4})", "note", "4 items redacted · note"},
      {"[1]", "note", "note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    // The result is used without a check, so each row's extra must be valid JSON.
    EXPECT_EQ(ocr_result_summary(*parse_json(c.extra), c.note), c.message);
  }
  // No extra at all, as opposed to the JSON null in the first row; both give no message.
  EXPECT_EQ(ocr_result_summary(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qlx
