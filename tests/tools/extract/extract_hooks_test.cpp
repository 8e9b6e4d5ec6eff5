/*
 * Checks text extraction by running its hooks inside a whole engine over fakes, with no real
 * worker process. A test queues small PDFs, starts the queue, plays the worker's lines and its
 * exit, then reads back the job, the files and the matter store. The partial text has to be
 * written before the worker's end is played, because the job's plan can be looked up only while
 * the job is in flight. The tests on codes share one store between the engine and the hooks, so
 * what one file's worker returns can be seen in the next file's request.
 */
#include "tools/extract/extract_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "round_trip/matter_fixture.h"
#include "round_trip/matters.h"
#include "support/tool_run.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using testing::ToolRun;

// Four files may run at once, so a test that sees fewer start knows that something other than this
// limit held them back.
ToolSettings extract_settings() {
  ToolSettings s = extract_settings_default();
  s.engine.parallel_files = 4;
  return s;
}

// Uses the base's empty constructor and calls build() itself, because the fake world has to be
// given the store before the engine is made from it.
struct ExtractRun : ToolRun {
  // `matters` is where the engine stores the codes a worker returns.
  explicit ExtractRun(ToolSettings settings = extract_settings(), MatterStore* matters = nullptr) {
    // Set before build(), which makes the engine from `world`. The hooks get the same pointer, so
    // both work on one store; it is null for runs that need no codes.
    world.matters = matters;
    build(extract_hooks(ToolServices{matters, std::nullopt}), std::move(settings));
  }

  // The worker writes its text to the job's partial file.
  void write_text(std::uint64_t id, std::string_view text = "text") {
    // Call this before done(): plan() finds the job only while it is in flight. The stream is a
    // temporary that closes at the end of the statement, so the text is on disk when the worker's
    // end is played.
    std::ofstream(plan(id).entries.front().partial_path) << text;
  }
};

class ExtractTest : public testing::MatterTest {
 protected:
  void SetUp() override {
    // The base prepares its fixture first. The variable is then removed so that a value from the
    // caller's environment cannot reach a run; the request test expects a null "nameModel".
    MatterTest::SetUp();
    ::unsetenv("QLX_NAME_MODEL_DIR");
  }

  // Settings that hide names from the user's list behind the matter's codes.
  ToolSettings codes_settings(const std::string& matter_id) {
    // The id is not checked here, so a test can also pass one that names no matter.
    ToolSettings s = extract_settings();
    RedactSettings& r = s.extract().redact;
    r.enabled = true;
    r.style = RedactStyle::codes;
    r.matter = matter_id;
    // The same value that kJaneMapping returns a code for.
    r.terms = {"Jane Doe"};
    return s;
  }

  // Records a failure with EXPECT, since ASSERT cannot be used in a function that returns a value,
  // and then gives an empty id.
  std::string new_matter(const std::string& name = "Smith v Jones") {
    auto made = create_matter(store(), name);
    EXPECT_TRUE(made.ok());
    return made.ok() ? made->id : std::string();
  }

  // Loads the matter from the store on each call, so it shows what was saved and not what an
  // engine holds in memory.
  Json mapping_of(const std::string& id) {
    auto matter = load_matter(store(), id);
    EXPECT_TRUE(matter.ok());
    return matter.ok() ? matter->mapping : Json();
  }
};

// The line a worker prints to hand back its codes: Client_A stands for "Jane Doe".
constexpr std::string_view kJaneMapping =
    R"({"t":"mapping","mapping":{"version":1,"entries":[{"code":"Client_A","value":"Jane Doe","kind":"Client","files":{"a.pdf":1}}]}})";

// The redaction settings go out twice: under "options" just as stored, and at the top level with
// "nameModel" added.
TEST_F(ExtractTest, RequestWithoutCodesCarriesTheSettingsAsStored) {
  ToolSettings settings = extract_settings();
  settings.extract().layout = TextLayout::layout;
  // Redaction stays off, so this id is only passed along. The run has no store in which it could
  // be looked up.
  settings.extract().redact.matter = "0123456789abcdef";
  ExtractRun run(settings);
  const fs::path input = run.pdf("a.pdf");
  run.add({input});
  auto started = run.start();
  ASSERT_EQ(started.size(), 1u);
  const Json stored = redact_settings_value(settings.extract().redact);
  Json redact = stored;
  redact["nameModel"] = nullptr;
  const Json expected = {{"input", input.string()},
                         {"options",
                          {{"dehyphenate", false},
                           {"layout", "layout"},
                           {"lineEndings", "lf"},
                           {"pageSeparator", "formfeed"},
                           {"redact", stored}}},
                         {"output", (input.parent_path() / ".a.1.qlx-partial.txt").string()},
                         {"redact", redact},
                         {"tool", "extract"}};
  // Compared as one text, so an added, missing or changed key fails the test.
  EXPECT_EQ(started[0].request, *dump_json(expected));
  // A mapping line without codes asked for changes nothing.
  run.line(1, kJaneMapping);
  run.write_text(1);
  run.done(started[0], 0);
  EXPECT_EQ(run.job(1).status, JobStatus::done);
  EXPECT_TRUE(fs::exists(input.parent_path() / "a.txt"));
}

// Five files are queued against a limit of four, so the tags case is stopped by the limit and not
// by running out of files. With codes only one starts, because each file needs the codes of the
// one before it.
TEST_F(ExtractTest, CodesRunOneFileAtATimeTagsAsManyAsAllowed) {
  struct Case {
    const char* name;
    bool codes;
    std::size_t started;
  };
  const std::string matter = new_matter();
  for (const Case c : {Case{"codes", true, 1}, Case{"tags", false, 4}}) {
    SCOPED_TRACE(c.name);
    ToolSettings settings = codes_settings(matter);
    // The matter's id stays set, which shows that the style alone decides whether files run one by
    // one.
    if (!c.codes) settings.extract().redact.style = RedactStyle::tags;
    ExtractRun run(settings, &store());
    run.add(
        {run.pdf("a.pdf"), run.pdf("b.pdf"), run.pdf("c.pdf"), run.pdf("d.pdf"), run.pdf("e.pdf")});
    EXPECT_EQ(run.start().size(), c.started);
  }
}

// Follows one code from the first worker's line into the store and on into the second worker's
// request.
TEST_F(ExtractTest, AFinishedFilesCodesGoIntoItsMatterAndTheNextFileGetsThem) {
  const std::string matter = new_matter();
  ExtractRun run(codes_settings(matter), &store());
  const fs::path a = run.pdf("a.pdf");
  run.add({a, run.pdf("b.pdf")});
  auto first = run.start();
  ASSERT_EQ(first.size(), 1u);
  const Json request = ToolRun::request(first[0]);
  // The worker's part names the matter by its name, while the stored options keep its id. The
  // mapping, still empty, is sent only in the worker's part.
  EXPECT_EQ(request["redact"]["matter"], "Smith v Jones");
  EXPECT_EQ(request["redact"]["mapping"]["entries"], Json::array());
  EXPECT_EQ(request["options"]["redact"]["matter"], matter);
  EXPECT_FALSE(request["options"]["redact"].contains("mapping"));

  run.line(1, kJaneMapping);
  run.write_text(1, "Client_A signed");
  run.done(first[0], 0, R"({"redactedCount":1,"pageCount":1,"pagesWithoutText":0})");
  EXPECT_EQ(run.job(1).status, JobStatus::done);
  // The count comes from "redactedCount" in the done line; one item takes the singular.
  EXPECT_EQ(run.job(1).message, "1 item redacted");
  EXPECT_EQ(mapping_of(matter)["entries"][0]["code"], "Client_A");
  EXPECT_EQ(mapping_of(matter)["matter"], "Smith v Jones");

  // b.pdf can start only now that the first job has ended, and its request already holds the value
  // saved for a.pdf.
  auto second = run.pass();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(ToolRun::request(second[0])["redact"]["mapping"]["entries"][0]["value"], "Jane Doe");
}

// Exit code 0 and a written text are not enough when codes were asked for: without a usable
// mapping the job goes back to the queue, no a.txt appears and the matter stays as it was.
TEST_F(ExtractTest, CodesThatDoNotComeBackFailTheAttemptAndKeepTheMatter) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string message;
  };
  // In the last case the matter holds Client_A as "Jane Doe" and the worker returns it as "JANE
  // DOE", so a difference in letter case alone counts as another value.
  const Case cases[] = {
      {"no mapping line", {}, "The worker returned no codes"},
      {"a mapping line without a mapping", {R"({"t":"mapping"})"}, "The worker returned no codes"},
      {"a mapping of another form",
       {R"({"t":"mapping","mapping":{"version":2,"entries":[]}})"},
       "The worker returned codes in an unknown form"},
      {"a stored code with another value",
       {R"({"t":"mapping","mapping":{"version":1,"entries":[{"code":"Client_A","value":"JANE DOE"}]}})"},
       "The codes changed while the file was processed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string matter = new_matter();
    {  // The matter already knows one code.
      // The first code is stored by a full successful run, so the matter holds it in the form the
      // engine itself saves.
      ExtractRun seed(codes_settings(matter), &store());
      seed.add({seed.pdf("seed.pdf")});
      auto started = seed.start();
      ASSERT_EQ(started.size(), 1u);
      seed.line(1, kJaneMapping);
      seed.write_text(1);
      seed.done(started[0], 0);
      ASSERT_EQ(seed.job(1).status, JobStatus::done);
    }
    // Taken after the seeding run, so the last check would notice an entry added, lost or altered
    // by the failed attempt.
    const Json before = mapping_of(matter);

    ExtractRun run(codes_settings(matter), &store());
    const fs::path a = run.pdf("a.pdf");
    run.add({a});
    auto started = run.start();
    ASSERT_EQ(started.size(), 1u);
    for (const auto& line : c.lines) run.line(1, line);
    run.write_text(1);
    run.done(started[0], 0);
    const Job job = run.job(1);
    EXPECT_EQ(job.status, JobStatus::queued);
    EXPECT_EQ(job.message, "Retrying after: " + c.message);
    EXPECT_FALSE(fs::exists(a.parent_path() / "a.txt"));
    EXPECT_EQ(mapping_of(matter), before);
  }
}

// The start of the queue is accepted, but each job then fails before a worker exists. That is why
// the attempts stay at 0 and no slot stays in use.
TEST_F(ExtractTest, AMatterThatCannotBeReadFailsEachJobAtItsStart) {
  struct Case {
    const char* name;
    std::string matter;
    std::string message;
  };
  const std::string forgotten = new_matter();
  // Leaves an id of the right form whose matter is gone; "xyz" below covers an id of the wrong
  // form.
  ASSERT_TRUE(delete_matter(store(), forgotten).ok());
  for (const Case& c : {Case{"forgotten", forgotten, "This matter no longer exists"},
                        Case{"not an id", "xyz", "Unknown matter"}}) {
    SCOPED_TRACE(c.name);
    ExtractRun run(codes_settings(c.matter), &store());
    run.add({run.pdf("a.pdf"), run.pdf("b.pdf")});
    EXPECT_TRUE(run.start().empty());
    for (const Job& job : run.jobs()) {
      EXPECT_EQ(job.status, JobStatus::failed);
      EXPECT_EQ(job.error_kind, ErrorKind::output_error);
      EXPECT_EQ(job.message, c.message);
      EXPECT_EQ(job.attempts, 0u);
    }
    EXPECT_TRUE(run.world.workers.started.empty());
    EXPECT_EQ(run.world.budget->in_use(), 0u);
    // No partial file stays behind.
    for (const auto& entry : fs::directory_iterator(run.dir.path())) {
      EXPECT_EQ(entry.path().string().find(".qlx-partial"), std::string::npos) << entry.path();
    }
  }
}

// For exit codes 6 and 8 the job shows a fixed message in place of the worker's own. With code 0
// the message is built from the counts: 5 redacted, and 3 of 10 pages without text.
TEST_F(ExtractTest, WorkerEndingsSettleTheJob) {
  struct Case {
    testing::WorkerEnding ending;
    Json kept_extra;
  };
  const Case cases[] = {
      {{"no text layer keeps its extra", 6, R"({"pageCount":2})", "no text anywhere",
        JobStatus::skipped, ErrorKind::no_text, "No text layer — run Bulk OCR first"},
       Json{{"pageCount", 2}}},
      {{"signed", 20, "", "", JobStatus::skipped, ErrorKind::digitally_signed, "Digitally signed"},
       nullptr},
      {{"pages without text", 0, R"({"pagesWithoutText":3,"pageCount":10,"redactedCount":5})", "",
        JobStatus::done, std::nullopt,
        "5 items redacted · 3 of 10 pages have no text — OCR them to get it all"},
       Json{{"pagesWithoutText", 3}, {"pageCount", 10}, {"redactedCount", 5}}},
      {{"every page has text", 0, R"({"pagesWithoutText":0})", "", JobStatus::done, std::nullopt,
        std::nullopt},
       Json{{"pagesWithoutText", 0}}},
      {{"encrypted", 8, "", "needs a password", JobStatus::failed, ErrorKind::encrypted,
        "Encrypted or password-protected PDF"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending.name);
    ExtractRun run;
    run.add({run.pdf("a.pdf")});
    auto started = run.start();
    ASSERT_EQ(started.size(), 1u);
    // Written in every case, also where the job ends skipped or failed, so only the ending differs
    // between the rows.
    run.write_text(1);
    run.done(started[0], c.ending.code, c.ending.extra, c.ending.msg);
    const Job job = run.job(1);
    testing::expect_settled(job, c.ending);
    EXPECT_EQ(job.extra, c.kept_extra);
  }
}

// Each stage maps its own share of the work onto a part of the job's progress, and "Extract" and
// "Finding names" cover different parts.
TEST_F(ExtractTest, StagesFillTheirBands) {
  ExtractRun run;
  run.add({run.pdf("a.pdf"), run.pdf("b.pdf")});
  auto started = run.start();
  ASSERT_EQ(started.size(), 2u);
  run.line(1, R"({"t":"stage","desc":"Reading"})");
  EXPECT_DOUBLE_EQ(run.job(1).progress, 0);
  run.line(1, R"({"t":"stage","desc":"Finding names","total":10})");
  // This stage starts at 0.1 and ends at 0.97, so 5 of 10 gives 0.1 + 0.87 * 0.5 = 0.535.
  EXPECT_DOUBLE_EQ(run.job(1).progress, 0.1);
  run.line(1, R"({"t":"progress","current":5})");
  EXPECT_DOUBLE_EQ(run.job(1).progress, 0.535);
  run.line(2, R"({"t":"stage","desc":"Extract","total":4})");
  run.line(2, R"({"t":"progress","current":1})");
  // "Extract" runs from 0 to 0.97, so 1 of 4 gives 0.2425. "Writing" then stands at the end of
  // that band.
  EXPECT_DOUBLE_EQ(run.job(2).progress, 0.2425);
  run.line(2, R"({"t":"stage","desc":"Writing"})");
  EXPECT_DOUBLE_EQ(run.job(2).progress, 0.97);
}

TEST_F(ExtractTest, UnworkableRedactionIsRefusedAtStart) {
  struct Case {
    const char* name;
    std::function<void(RedactSettings&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"codes without a matter", [](RedactSettings& r) { r.matter.clear(); },
       "Choose a matter for the codes."},
      {"nothing to hide",
       [](RedactSettings& r) {
         r.terms.clear();
         r.account = r.card = r.gov_id = r.email = r.phone = r.dob = r.address = RedactLevel::keep;
       },
       "Choose what to redact, or turn redaction off."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolSettings settings = codes_settings("0123456789abcdef");
    c.change(settings.extract().redact);
    ExtractRun run(settings);
    // Calls the engine directly, because the helper start() expects the start to be accepted. No
    // file was added, so the refusal comes from the settings alone.
    auto started = run.engine->start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.message);
  }
}

}  // namespace
}  // namespace qlx
