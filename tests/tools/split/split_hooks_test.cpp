/*
 * Plays split jobs through the shared ToolRun harness and checks what the split hooks make of
 * them. A test adds a PDF and starts the run, which yields the started worker's request; it then
 * stands in for that worker by writing numbered files and reporting an ending. Those files must
 * come after the start, which makes the partial folder, and before the ending, which moves them to
 * their final names. The job is then read back.
 */
#include "tools/split/split_hooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/tool_run.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using testing::ToolRun;
using testing::WorkerEnding;

// Mode `every` starts without a range text; a test that picks `ranges` must also set one, or the
// start is refused.
ToolSettings split_settings(SplitMode mode = SplitMode::every) {
  ToolSettings s = split_settings_default();
  s.split().mode = mode;
  s.engine.parallel_files = 4;
  return s;
}

struct SplitRun : ToolRun {
  explicit SplitRun(ToolSettings settings = split_settings())
      : ToolRun(split_hooks(), std::move(settings)) {}

  // The worker's part files 0001.part ... in the job's partial folder.
  void write_parts(std::uint64_t id, std::size_t count) {
    // Dereferences the optional, so the job must already have been started and hold a partial
    // folder.
    const fs::path folder = *plan(id).partial_folder;
    for (std::size_t k = 1; k <= count; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "%04zu.part", k);
      // The number in the text tells which part landed under which name, and parts 1 to 9 all have
      // the same length, which the output size check relies on.
      std::ofstream(folder / name) << "%PDF-1.7 part " << k;
    }
  }
};

TEST(SplitRequest, ModesAndRangesAsTheWorkerReadsThem) {
  struct Case {
    const char* name;
    SplitMode mode;
    std::uint32_t every;
    std::string ranges;
    Json options;
  };
  // In the second case comma and semicolon both end a range: `1-3` has two ends, `4-` runs to
  // "last" and `even` becomes a parity without start or end. In the other modes the ranges are
  // null, even when a range text is set, while `every` is sent in each mode.
  const Case cases[] = {
      {"every", SplitMode::every, 5, "", {{"every", 5}, {"mode", "every"}, {"ranges", nullptr}}},
      {"ranges",
       SplitMode::ranges,
       1,
       "1-3, 4-; even",
       {{"every", 1},
        {"mode", "ranges"},
        {"ranges",
         {{{"end", 3}, {"start", 1}}, {{"end", "last"}, {"start", 4}}, {{"parity", "even"}}}}}},
      {"pages ignore a range text",
       SplitMode::pages,
       2,
       "1-3",
       {{"every", 2}, {"mode", "pages"}, {"ranges", nullptr}}},
      {"bookmarks",
       SplitMode::bookmarks,
       1,
       "",
       {{"every", 1}, {"mode", "bookmarks"}, {"ranges", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolSettings settings = split_settings(c.mode);
    settings.split().every = c.every;
    settings.split().ranges = c.ranges;
    SplitRun run(settings);
    const fs::path input = run.pdf("in/Book.pdf");
    run.add({input});
    auto started = run.start();
    ASSERT_EQ(started.size(), 1u);
    // The partial folder sits beside the input, and its name is built from the stem and the job's
    // id: Book.pdf as job 1 gives .Book.1.qlx-partial.
    const Json expected = {{"input", input.string()},
                           {"options", c.options},
                           {"outputDir", (input.parent_path() / ".Book.1.qlx-partial").string()},
                           {"tool", "split"}};
    EXPECT_EQ(started[0].request, *dump_json(expected));
  }
}

TEST(SplitRequest, RangesThatNoLongerReadAreSentEmpty) {
  ToolSettings settings = split_settings(SplitMode::ranges);
  settings.split().ranges = "1-2";
  SplitRun run(settings);
  run.add({run.pdf("Book.pdf")});
  // The ranges are checked here but read again when pass() launches the worker, so a text edited
  // in between can reach the request unreadable.
  ASSERT_TRUE(run.engine->start().ok());
  run.set([](ToolSettings& s) { s.split().ranges = "9-3"; });
  auto started = run.pass();
  ASSERT_EQ(started.size(), 1u);
  // An empty array, unlike the null sent in the modes that use no ranges.
  EXPECT_EQ(ToolRun::request(started[0])["options"]["ranges"], Json::array());
}

TEST(SplitStart, AnUnreadableRangeTextRefusesTheStart) {
  ToolSettings settings = split_settings(SplitMode::ranges);
  settings.output.output_mode = OutputMode::folder;  // no folder either: the ranges come first
  SplitRun run(settings);
  run.add({run.pdf("Book.pdf")});
  auto refused = run.engine->start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Enter at least one page range, e.g. 1-3, 4-");
  EXPECT_EQ(run.run_state(), RunState::idle);
  // A refused start changes neither the run nor the job, so the same run can be tried again with
  // other settings below.
  EXPECT_EQ(run.job(1).status, JobStatus::queued);

  run.set([](ToolSettings& s) { s.split().ranges = "3-1"; });
  refused = run.engine->start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "“3-1” is backwards (try 1-3)");

  // The text is still `3-1`, but mode `every` does not look at it, so the check gets as far as the
  // output folder.
  run.set([](ToolSettings& s) { s.split().mode = SplitMode::every; });
  refused = run.engine->start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Choose an output folder first.");

  run.set([](ToolSettings& s) { s.output.output_mode = OutputMode::suffix; });
  EXPECT_TRUE(run.engine->start().ok());
}

TEST(SplitPlan, ThePartialFolderIsMadeInTheDestinationAtStart) {
  SplitRun run;
  const fs::path out = run.dir.path() / "out";
  fs::create_directory(out);
  run.set([&](ToolSettings& s) {
    s.output.output_mode = OutputMode::folder;
    s.output.output_dir = out;
  });
  // Added with its folder, so the folder's name is kept below the output folder.
  const fs::path input = run.pdf("D/In/Book.pdf");
  run.add({input.parent_path()});
  auto started = run.start();
  ASSERT_EQ(started.size(), 1u);
  const OutputPlan plan = run.plan(1);
  // The parts have no names yet, so the output is the folder they will go to; after the commit it
  // is the first part or the per-file folder.
  EXPECT_EQ(plan.output, out / "In");
  EXPECT_EQ(plan.partial_folder, out / "In" / ".Book.1.qlx-partial");
  EXPECT_TRUE(fs::is_directory(*plan.partial_folder));
  EXPECT_TRUE(plan.entries.empty());
}

TEST(SplitCommit, PartsAreNamedAndMovedIntoPlace) {
  struct Case {
    const char* name;
    bool folder_per_file;
    std::vector<std::string> outputs;  // below the input's folder
    std::string output;
  };
  const Case cases[] = {
      {"beside the input", false, {"Book_01.pdf", "Book_02.pdf", "Book_03.pdf"}, "Book_01.pdf"},
      {"in a folder per file",
       true,
       {"Book/Book_01.pdf", "Book/Book_02.pdf", "Book/Book_03.pdf"},
       "Book"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolSettings settings = split_settings();
    settings.split().folder_per_file = c.folder_per_file;
    SplitRun run(settings);
    const fs::path input = run.pdf("Book.pdf");
    const fs::path folder = input.parent_path();
    run.add({input});
    auto started = run.start();
    ASSERT_EQ(started.size(), 1u);
    const fs::path partial = *run.plan(1).partial_folder;
    run.write_parts(1, 3);
    run.done(started[0], 0,
             R"({"parts":[{"start":1,"end":1,"title":""},{"start":2,"end":2,"title":""},)"
             R"({"start":3,"end":3,"title":""}],"partCount":3})");
    const Job job = run.job(1);
    EXPECT_EQ(job.status, JobStatus::done);
    EXPECT_EQ(job.message, "3 parts");
    EXPECT_EQ(job.output, folder / c.output);
    std::vector<fs::path> expected;
    for (const auto& name : c.outputs) expected.push_back(folder / name);
    EXPECT_EQ(job.outputs, expected);
    for (const auto& path : expected) EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(testing::read_file((folder / c.outputs[1]).string()), "%PDF-1.7 part 2");
    EXPECT_FALSE(fs::exists(partial));
    // Each part's text is 15 bytes long, so three parts give 45.
    EXPECT_EQ(job.output_size, 3 * std::string("%PDF-1.7 part 1").size());
  }
}

TEST(SplitCommit, OutputSettingsChangedWhileTheWorkerRunsDoNotMoveTheParts) {
  SplitRun run;
  const fs::path input = run.pdf("Book.pdf");
  run.add({input});
  auto started = run.start();
  ASSERT_EQ(started.size(), 1u);
  run.write_parts(1, 2);
  const fs::path elsewhere = run.dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // The destination was fixed when the job was planned at the start; if the commit read the
  // settings again, the parts would land in `elsewhere`.
  ASSERT_TRUE(
      run.engine->set_settings({{"outputMode", "folder"}, {"outputDir", elsewhere.string()}}));
  run.done(started[0], 0, R"({"parts":[{"start":1,"end":1},{"start":2,"end":2}],"partCount":2})");
  const Job job = run.job(1);
  EXPECT_EQ(job.status, JobStatus::done) << job.message.value_or("");
  EXPECT_EQ(job.outputs, (std::vector<fs::path>{input.parent_path() / "Book_01.pdf",
                                                input.parent_path() / "Book_02.pdf"}));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(SplitCommit, PartsThatCannotBeNamedFailOrSkipTheJob) {
  struct Case {
    const char* name;
    ConflictPolicy conflict;
    const char* extra;
    JobStatus status;
    std::optional<ErrorKind> kind;
    std::string message;
  };
  // A part whose start is not a number is dropped, which leaves the first case with no parts, just
  // like the second. That failure earns another attempt, so the job goes back to the queue with no
  // error kind. A taken name under `skip` settles the job at once.
  const Case cases[] = {
      {"a malformed parts list", ConflictPolicy::rename,
       R"({"parts":[{"start":"one","end":1}],"partCount":1})", JobStatus::queued, std::nullopt,
       "Retrying after: Nothing to write"},
      {"no parts at all", ConflictPolicy::rename, R"({"partCount":0})", JobStatus::queued,
       std::nullopt, "Retrying after: Nothing to write"},
      {"a taken name under skip", ConflictPolicy::skip,
       R"({"parts":[{"start":1,"end":1,"title":""}],"partCount":1})", JobStatus::skipped,
       ErrorKind::output_exists, "Output already exists: Book_01.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolSettings settings = split_settings();
    settings.output.conflict = c.conflict;
    SplitRun run(settings);
    const fs::path input = run.pdf("Book.pdf");
    const std::string existing = run.dir.write("Book_01.pdf", "mine");
    run.add({input});
    auto started = run.start();
    ASSERT_EQ(started.size(), 1u);
    const fs::path partial = *run.plan(1).partial_folder;
    run.write_parts(1, 1);
    run.done(started[0], 0, c.extra);
    const Job job = run.job(1);
    EXPECT_EQ(job.status, c.status);
    EXPECT_EQ(job.error_kind, c.kind);
    EXPECT_EQ(job.message, c.message);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(testing::read_file(existing), "mine");
    if (c.status == JobStatus::skipped) {
      EXPECT_EQ(job.extra["partCount"], 1);
    }
  }
}

TEST(SplitCommit, ARetryNeverCommitsPartsOfAnEarlierAttempt) {
  SplitRun run;
  const fs::path input = run.pdf("Book.pdf");
  run.add({input});
  auto first = run.start();
  ASSERT_EQ(first.size(), 1u);
  run.write_parts(1, 2);
  run.done(first[0], 4, "", "disk full");
  ASSERT_EQ(run.job(1).status, JobStatus::queued);

  auto second = run.pass();
  ASSERT_EQ(second.size(), 1u);
  // Were 0002.part still here, the second attempt's claim of two parts would be met by a file from
  // the first one.
  EXPECT_TRUE(fs::is_empty(*run.plan(1).partial_folder));
  // This attempt wrote only one part but claims two: the second is missing.
  run.write_parts(1, 1);
  run.done(second[0], 0,
           R"({"parts":[{"start":1,"end":1,"title":""},{"start":2,"end":2,"title":""}]})");
  const Job job = run.job(1);
  // The second failure is final: the job is failed rather than queued again.
  EXPECT_EQ(job.status, JobStatus::failed);
  EXPECT_EQ(job.error_kind, ErrorKind::output_error);
  EXPECT_TRUE(job.message->starts_with("part 2 is missing")) << *job.message;
  // Part 1 did exist, yet it is not committed without part 2.
  EXPECT_FALSE(fs::exists(input.parent_path() / "Book_01.pdf"));
}

TEST(SplitOutcome, WorkerEndingsAndTheSummary) {
  const char* one_part = R"("parts":[{"start":1,"end":4,"title":"Intro"}])";
  const auto with = [&](const std::string& more) {
    return "{" + std::string(one_part) + more + "}";
  };
  const std::string count_1 = with(R"(,"partCount":1)");
  const std::string count_3_0 = with(R"(,"partCount":3.0)");
  const std::string count_neg = with(R"(,"partCount":-2)");
  const std::string count_none = with("");
  // The number in the message comes from partCount, not from the parts list. It must be written as
  // an integer that is not negative, so 3.0, -2 and no count at all give "0 parts", while the one
  // listed part still makes the job done. Code 6 skips the job with a fixed message, whatever text
  // the worker sends.
  const WorkerEnding cases[] = {
      {"one part", 0, count_1.c_str(), "", JobStatus::done, std::nullopt, "1 part"},
      {"a count with a decimal point", 0, count_3_0.c_str(), "", JobStatus::done, std::nullopt,
       "0 parts"},
      {"a negative count", 0, count_neg.c_str(), "", JobStatus::done, std::nullopt, "0 parts"},
      {"no count", 0, count_none.c_str(), "", JobStatus::done, std::nullopt, "0 parts"},
      {"no bookmarks, whatever the worker says", 6, R"({"partCount":0})", "none here",
       JobStatus::skipped, ErrorKind::no_bookmarks, "No bookmarks — choose another way to split"},
      {"signed", 20, "", "", JobStatus::skipped, ErrorKind::digitally_signed, "Digitally signed"},
      {"invalid", 2, "", "", JobStatus::failed, ErrorKind::invalid_input,
       "Invalid or unsupported PDF"},
  };
  for (const WorkerEnding& c : cases) {
    SCOPED_TRACE(c.name);
    SplitRun run;
    run.add({run.pdf("Book.pdf")});
    auto started = run.start();
    ASSERT_EQ(started.size(), 1u);
    run.write_parts(1, 1);
    run.done(started[0], c.code, c.extra, c.msg);
    testing::expect_settled(run.job(1), c);
  }
}

TEST(SplitOutcome, NoBookmarksAsAnExitCodeAlone) {
  SplitRun run(split_settings(SplitMode::bookmarks));
  run.add({run.pdf("Book.pdf")});
  auto started = run.start();
  ASSERT_EQ(started.size(), 1u);
  // The worker ends without a result here, so the code itself must lead to the skip.
  run.ended(started[0], 6);
  EXPECT_EQ(run.job(1).status, JobStatus::skipped);
  EXPECT_EQ(run.job(1).error_kind, ErrorKind::no_bookmarks);
}

TEST(SplitProgress, ReadingComesFirst) {
  SplitRun run;
  run.add({run.pdf("Book.pdf")});
  ASSERT_EQ(run.start().size(), 1u);
  run.line(1, R"({"t":"stage","desc":"Reading","total":2})");
  run.line(1, R"({"t":"progress","current":1})");
  // Reading takes the first 0.03 of the progress, so 1 of 2 gives 0.03 * 0.5 = 0.015.
  EXPECT_DOUBLE_EQ(run.job(1).progress, 0.015);
  run.line(1, R"({"t":"stage","desc":"Writing parts","total":4})");
  run.line(1, R"({"t":"progress","current":2})");
  // Writing begins where reading ended and takes the next 0.96, so 2 of 4 gives 0.03 + 0.48 =
  // 0.51.
  EXPECT_DOUBLE_EQ(run.job(1).progress, 0.03 + 0.96 * 0.5);
}

}  // namespace
}  // namespace qlx
