// Each tool end to end: a real engine runtime starting the real worker script in the development
// runtime over documents made for the test (text pages, noisy scans, a tilted scan).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/engine_runtime.h"
#include "round_trip/matter_fixture.h"
#include "round_trip/matters.h"
#include "runtime/worker_config.h"
#include "support/engine_fakes.h"
#include "support/temp_dir.h"
#include "tools/extract/extract_hooks.h"
#include "tools/merge/merge_hooks.h"
#include "tools/ocr/ocr_hooks.h"
#include "tools/split/split_hooks.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// Makes test documents with the worker tests' generator; `script` calls its functions.
void make_pdfs(const fs::path& folder, const std::string& script) {
  // The script travels inside single quotes in a shell command, so it may use double quotes freely
  // but must not hold a single quote, and neither may the folder path. The change of directory
  // comes first, which is why scripts can name their files relative to the folder.
  const std::string command = "cd '" + folder.string() +
                              "' && PYTHONPATH='" QLX_SOURCE_DIR
                              "/worker/tests' /usr/bin/python3 -c 'from pdfgen import *\n" +
                              script + "'";
  // The two commands are joined with &&, so the status is zero only when the folder was entered
  // and Python finished without an exception. A fatal assertion in a helper returns from the
  // helper alone, and the calling test runs on.
  ASSERT_EQ(std::system(command.c_str()), 0) << script;
}

// Fixture that runs engines on one real runtime. A test sets up its documents in folder_, makes an
// engine with engine(), drives it with run() and then checks the returned jobs and the files on
// disk.
class RealWorker : public testing::MatterTest {
 protected:
  // The base fixture goes first because folder_ is built below its temporary directory. The
  // environment variable is cleared so that a value from the calling shell cannot change the
  // results.
  void SetUp() override {
    MatterTest::SetUp();
    ::unsetenv("QLX_NAME_MODEL_DIR");
    // Symbolic links in the temporary path are resolved here, because tests build expected output
    // paths from folder_ and compare them exactly with those the jobs report.
    folder_ = fs::canonical(temp_.path()) / "files";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // The runtime stops before the base fixture is torn down, since engines started on it hold
    // plain pointers to the store and to trash_.
    runtime_.stop();
    MatterTest::TearDown();
  }

  // Builds an engine with an otherwise default state and starts it on runtime_. A test may call
  // this more than once: the engines then share the budget, the trash and the queue path, but each
  // gets its own EngineState and so its own job list.
  std::shared_ptr<Engine> engine(std::unique_ptr<const ToolHooks> hooks, ToolSettings settings) {
    EngineParts parts;
    parts.queue_path = temp_.path() / "queue.json";
    parts.shared = Shared{
        budget_, std::make_shared<KeepAwake>(std::make_shared<testing::FakePower>()), nullptr};
    parts.sink = std::make_unique<testing::RecordingSink>();
    // The wake signal has to come from the same runtime that is handed the engine below.
    parts.wake = runtime_.make_wake_signal();
    parts.runtime = build_worker_config(QLX_TEST_RUNTIME_DIR, QLX_SOURCE_DIR "/worker");
    // The trash and the store are passed as plain pointers, so the fixture keeps ownership and
    // must outlive the engine's work.
    parts.trash = &trash_;
    parts.matters = &store();
    EngineState state;
    state.settings = std::move(settings);
    auto made = std::make_shared<Engine>(std::move(hooks), std::move(parts), std::move(state));
    runtime_.start_engine(made);
    return made;
  }

  // Starts the queue and waits until no job is queued or running; the jobs then.
  std::vector<Job> run(Engine& engine, std::vector<fs::path> paths) {
    // An empty list is allowed, for a test that has already added its files and only wants them
    // run.
    engine.add_paths(paths);
    auto started = engine.start();
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    // A timeout is not reported here. After four minutes the loop ends and the jobs are returned
    // as they stand, so the caller's status checks are what fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (std::chrono::steady_clock::now() < deadline) {
      // Both conditions are read in one call, so they describe the same moment. A job waiting for
      // a retry is queued again and therefore still counts as unsettled.
      const bool settled = engine.with_state([](EngineState& s) {
        return s.in_flight.empty() && std::none_of(s.jobs.begin(), s.jobs.end(), [](const Job& j) {
                 return j.status == JobStatus::queued || is_active(j.status);
               });
      });
      if (settled) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return engine.with_state([](EngineState& s) { return s.jobs.to_vector(); });
  }

  // Joins a job's log for use in assertion messages, which are evaluated only when the assertion
  // fails.
  static std::string log_of(Engine& engine, std::uint64_t id) {
    std::string text;
    for (const auto& line : engine.job_log(id)) text += line + "\n";
    return text;
  }

  fs::path folder_;
  testing::FolderTrash trash_{fs::temp_directory_path() / "qlx-real-worker-trash"};
  std::shared_ptr<WorkerBudget> budget_ = std::make_shared<WorkerBudget>(4);
  // Declared last so that it is destroyed first, while the budget and the trash still exist.
  EngineRuntime runtime_{2, 2};
};

TEST_F(RealWorker, SplitInEveryMode) {
  // Five pages decide the part counts below: every 2 gives 1-2, 3-4 and 5, the ranges give 1-2 and
  // 4-5 and leave page 3 out, and two bookmarks give two parts.
  make_pdfs(folder_,
            "text_pdf(\"Book.pdf\", [\"One\", \"Two\", \"Three\", \"Four\", \"Five\"])\n"
            "add_outline(\"Book.pdf\", [(\"Start\", 0, []), (\"Middle\", 2, [])])");
  struct Case {
    const char* name;
    // Edits the split settings after the defaults are in place, so a case states only what
    // differs.
    std::function<void(SplitSettings&)> change;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"every 2",
       [](SplitSettings& s) { s.every = 2; },
       {"Book_01.pdf", "Book_02.pdf", "Book_03.pdf"}},
      {"ranges",
       [](SplitSettings& s) {
         s.mode = SplitMode::ranges;
         s.ranges = "1-2, 4-";
       },
       {"Book_01.pdf", "Book_02.pdf"}},
      {"pages in a folder per file",
       [](SplitSettings& s) {
         s.mode = SplitMode::pages;
         s.folder_per_file = true;
       },
       {"Book/Book_01.pdf", "Book/Book_02.pdf", "Book/Book_03.pdf", "Book/Book_04.pdf",
        "Book/Book_05.pdf"}},
      {"bookmarks named by title",
       [](SplitSettings& s) {
         s.mode = SplitMode::bookmarks;
         s.name_template = "{title}";
       },
       {"Start.pdf", "Middle.pdf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps a Book_01.pdf from one case from being a name conflict in the next.
    const fs::path out = temp_.path() / c.name;
    fs::create_directories(out);
    ToolSettings settings = split_settings_default();
    settings.output.output_mode = OutputMode::folder;
    settings.output.output_dir = out;
    c.change(settings.split());
    // A new engine per case starts numbering its jobs at 1, which the log lookup below relies on.
    auto split = engine(split_hooks(), settings);
    const auto jobs = run(*split, {folder_ / "Book.pdf"});
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].status, JobStatus::done) << jobs[0].message.value_or("") << log_of(*split, 1);
    std::vector<fs::path> expected;
    for (const auto& p : c.parts) expected.push_back(out / p);
    // Compares order as well as names: outputs follow the order of the parts.
    EXPECT_EQ(jobs[0].outputs, expected);
    for (const auto& p : expected) EXPECT_TRUE(fs::is_regular_file(p)) << p;
    EXPECT_EQ(jobs[0].message, std::to_string(c.parts.size()) + " parts");
  }
}

TEST_F(RealWorker, MergeEachFolderIntoOnePdf) {
  // The folder holds three files with 1, 2 and 1 pages, one of them in a subfolder, which explains
  // the "3 files, 4 pages" expected below. The loose file lies outside it and forms a second
  // group.
  make_pdfs(folder_,
            "import os\nos.makedirs(\"In/sub\")\n"
            "text_pdf(\"In/page10.pdf\", [\"Ten\"])\n"
            "text_pdf(\"In/page9.pdf\", [\"Nine\", \"Nine b\"])\n"
            "scan_pdf(\"In/sub/scan.pdf\", [[\"Scanned\"]], dpi=100, noise=True)\n"
            "text_pdf(\"loose.pdf\", [\"Loose\"])");
  ToolSettings settings = merge_settings_default();
  settings.merge().grouping = Grouping::per_folder;
  auto merge = engine(merge_hooks(), settings);
  const auto jobs = run(*merge, {folder_ / "In", folder_ / "loose.pdf"});
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].status, JobStatus::done) << log_of(*merge, jobs[0].id);
  // A folder's result lands beside the folder and takes its name, while the group of loose files
  // gets the name Merged.pdf.
  EXPECT_EQ(jobs[0].output, folder_ / "In.pdf");
  EXPECT_EQ(jobs[0].message, "3 files, 4 pages");
  EXPECT_EQ(jobs[1].status, JobStatus::done) << log_of(*merge, jobs[1].id);
  EXPECT_EQ(jobs[1].output, folder_ / "Merged.pdf");
  EXPECT_EQ(jobs[1].message, "1 files, 1 pages");
  EXPECT_TRUE(fs::is_regular_file(folder_ / "In.pdf"));
}

TEST_F(RealWorker, MergeOfAGroupWhoseMemberVanishedFails) {
  make_pdfs(folder_, "text_pdf(\"a.pdf\", [\"A\"])\ntext_pdf(\"b.pdf\", [\"B\"])");
  auto merge = engine(merge_hooks(), merge_settings_default());
  // Both files must exist while they are added, so the removal comes after this call and before
  // the start. The default grouping puts them into one job, and one missing member fails it as a
  // whole.
  merge->add_paths(std::vector<fs::path>{folder_ / "a.pdf", folder_ / "b.pdf"});
  fs::remove(folder_ / "b.pdf");
  const auto jobs = run(*merge, {});
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].status, JobStatus::failed);
  EXPECT_EQ(jobs[0].message, "Source file no longer exists: b.pdf");
}

TEST_F(RealWorker, ExtractWithTagsAndWithCodesOfOneMatter) {
  make_pdfs(folder_,
            "text_pdf(\"a.pdf\", [\"Write to jane.doe@example.com today\"])\n"
            "text_pdf(\"b.pdf\", [\"Copy jane.doe@example.com and bob@example.org\", None])");
  {
    // No style or matter is set in this block, so the default replacement applies and the address
    // must simply be gone from the text.
    ToolSettings settings = extract_settings_default();
    settings.extract().redact.enabled = true;
    auto extract = engine(extract_hooks(ToolServices{&store(), std::nullopt}), settings);
    const auto jobs = run(*extract, {folder_ / "a.pdf"});
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].status, JobStatus::done) << log_of(*extract, 1);
    EXPECT_EQ(jobs[0].message, "1 item redacted");
    const std::string text = testing::read_file((folder_ / "a.txt").string());
    EXPECT_EQ(text.find("jane.doe@example.com"), std::string::npos) << text;
    // Removed so that the a.txt read further down can only come from the second run.
    fs::remove(folder_ / "a.txt");
  }
  auto matter = create_matter(store(), "Doe");
  ASSERT_TRUE(matter.ok());
  ToolSettings settings = extract_settings_default();
  // Lets both files be processed at the same time while they draw codes from the same matter.
  settings.engine.parallel_files = 4;
  settings.extract().redact.enabled = true;
  settings.extract().redact.style = RedactStyle::codes;
  settings.extract().redact.matter = matter->id;
  auto extract = engine(extract_hooks(ToolServices{&store(), std::nullopt}), settings);
  const auto jobs = run(*extract, {folder_ / "a.pdf", folder_ / "b.pdf"});
  ASSERT_EQ(jobs.size(), 2u);
  for (const Job& job : jobs) {
    EXPECT_EQ(job.status, JobStatus::done) << log_of(*extract, job.id);
  }
  // The second page of b.pdf is made without text, which adds the hint to the message. The two
  // items are the two addresses on its first page.
  EXPECT_EQ(jobs[1].message,
            "2 items redacted · 1 of 2 pages have no text — OCR them to get it all");
  // The second file reused the code the first one got for the same address.
  const std::string a = testing::read_file((folder_ / "a.txt").string());
  const std::string b = testing::read_file((folder_ / "b.txt").string());
  EXPECT_NE(a.find("Email_1"), std::string::npos) << a;
  EXPECT_NE(b.find("Email_1"), std::string::npos) << b;
  EXPECT_NE(b.find("Email_2"), std::string::npos) << b;
  // Loaded again from the store to show that the codes were saved. Three occurrences across the
  // files make two entries, because the address found in both is kept once.
  auto saved = load_matter(store(), matter->id);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->mapping["entries"].size(), 2u);
}

TEST_F(RealWorker, OcrWithSidecarAndWithRedaction) {
  // The second document is a scan turned by 3 degrees. Expanding the image keeps its corners from
  // being cut off, and the white fill matches the paper.
  make_pdfs(folder_,
            "scan_pdf(\"scan.pdf\", [[\"Invoice 2024\", \"Mail jane.doe@example.com\"]], dpi=150, "
            "noise=True)\n"
            "from PIL import Image\n"
            "img = scan_image([\"Tilted page of text\"], dpi=150).rotate(3, fillcolor=255, "
            "expand=True)\n"
            "img.save(\"tilted.pdf\", resolution=150)");
  {
    ToolSettings settings = ocr_settings_default();
    settings.ocr().jobs_per_file = 2;
    settings.ocr().sidecar = true;
    settings.ocr().deskew = true;
    settings.ocr().output_type = "pdf";
    settings.engine.parallel_files = 2;
    auto ocr = engine(ocr_hooks(ToolServices{}, temp_.path()), settings);
    const auto jobs = run(*ocr, {folder_ / "scan.pdf", folder_ / "tilted.pdf"});
    ASSERT_EQ(jobs.size(), 2u);
    for (const Job& job : jobs) {
      EXPECT_EQ(job.status, JobStatus::done) << job.message.value_or("") << log_of(*ocr, job.id);
    }
    EXPECT_TRUE(fs::is_regular_file(folder_ / "scan_ocr.pdf"));
    const std::string sidecar = testing::read_file((folder_ / "scan_ocr.txt").string());
    EXPECT_NE(sidecar.find("Invoice"), std::string::npos) << sidecar;
    EXPECT_TRUE(fs::is_regular_file(folder_ / "tilted_ocr.pdf"));
    // The second run writes the same names, so the first results are removed to keep them from
    // satisfying its checks.
    fs::remove(folder_ / "scan_ocr.pdf");
    fs::remove(folder_ / "scan_ocr.txt");
  }
  ToolSettings settings = ocr_settings_default();
  settings.ocr().redact.enabled = true;
  // Redaction is combined with a sidecar because the text file is a second place where the address
  // could remain.
  settings.ocr().sidecar = true;
  settings.ocr().output_type = "pdf";
  auto ocr = engine(ocr_hooks(ToolServices{}, temp_.path()), settings);
  const auto jobs = run(*ocr, {folder_ / "scan.pdf"});
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].status, JobStatus::done) << log_of(*ocr, 1);
  EXPECT_EQ(jobs[0].message, "1 item redacted");
  const std::string sidecar = testing::read_file((folder_ / "scan_ocr.txt").string());
  EXPECT_EQ(sidecar.find("jane.doe"), std::string::npos) << sidecar;
  // This folder lies below the path given to the hooks and carries the effective user id in its
  // name. The emptiness check throws if the folder is missing, so the test needs it to have been
  // created and then emptied.
  const fs::path private_dir =
      temp_.path() / ("corvane-pdf-tools-scratch-" + std::to_string(::geteuid()));
  EXPECT_TRUE(fs::is_empty(private_dir));
}

}  // namespace
}  // namespace qlx
