/*
 * Calls finalize_split directly, without an engine or a worker: the fixture plans a job, fakes the
 * worker's numbered files and its `extra`, and the tests look at the outcome and the changed plan.
 * On success the plan gains one entry per part, pairing a file still in the partial folder with
 * its final path; the move to that path is not part of the call. A skip or an error comes back as
 * another alternative of the same result.
 */
#include "tools/split/split_naming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct SplitFixture {
  TempDir dir;
  Job job;
  OutputPlan plan;
  ToolSettings settings = split_settings_default();

  explicit SplitFixture(const std::string& input_name = "Report.pdf") {
    job.id = 5;
    job.input = dir.write(input_name, "pdf");
    job.base_dir = dir.str();
    // Planned with the default settings, before a test changes them. The partial folder is then
    // made by hand, since the worker's files have to go into it.
    plan = *split_start_plan(job, settings.output);
    fs::create_directories(*plan.partial_folder);
  }

  // The worker's numbered files and its `extra` with the given parts.
  Json worker_wrote(const Json& parts, std::size_t files) {
    // `files` is separate from the number of parts, so a test can claim more parts than it wrote.
    for (std::size_t k = 1; k <= files; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "%04zu.part", k);
      std::ofstream(plan.partial_folder->string() + "/" + name) << "part" << k;
    }
    return Json{{"parts", parts}};
  }

  Json pages(std::size_t n) {
    Json parts = Json::array();
    for (std::size_t i = 1; i <= n; ++i) parts.push_back({{"start", i}, {"end", i}});
    return parts;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : plan.entries)
      out.push_back(fs::path(e.final_path).lexically_relative(dir.path()).string());
    return out;
  }
};

std::string outcome_text(const SplitOutcome& o) {
  if (std::holds_alternative<SplitReady>(o)) return "ready";
  if (auto* s = std::get_if<PlanSkip>(&o)) return "skip:" + file_name_of(s->path);
  return "error:" + std::get<Error>(o).message;
}

TEST(FinalizeSplit, TemplatesNameTheParts) {
  // In the second case the titles are trimmed, the repeated Intro gets (2) and the blank title
  // falls back to the stem. The fourth case gives each part as an array of start and end, where a
  // third element is accepted too. CON is a reserved device name on Windows, so it gets an
  // underscore.
  struct Case {
    std::string name_template;
    Json parts;
    std::vector<std::string> expected;
  } cases[] = {
      {"{name}_{n}",
       Json::array({{{"start", 1}}, {{"start", 2}}, {{"start", 3}}}),
       {"Report_01.pdf", "Report_02.pdf", "Report_03.pdf"}},
      {"{title}",
       Json::array({{{"title", " Intro "}}, {{"title", "Intro"}}, {{"title", "  "}}}),
       // Report.pdf would be the input itself, so the whole set takes the next number.
       {"Intro (1).pdf", "Intro (2) (1).pdf", "Report (1).pdf"}},
      {"{title}",
       Json::array({{{"title", "Intro"}}, {{"title", "Intro"}}}),
       {"Intro.pdf", "Intro (2).pdf"}},
      {"{name} {start}-{end}",
       Json::array({Json::array({1, 3}), Json::array({4, 9, "x"})}),
       {"Report 1-3.pdf", "Report 4-9.pdf"}},
      {"CON", Json::array({{{"start", 1}}}), {"CON_.pdf"}},
  };
  for (const auto& c : cases) {
    SplitFixture f;
    f.settings.split().name_template = c.name_template;
    Json extra = f.worker_wrote(c.parts, c.parts.size());
    ASSERT_EQ(outcome_text(finalize_split(f.job, f.plan, extra, f.settings, {})), "ready");
    EXPECT_EQ(f.names(), c.expected) << c.name_template;
    EXPECT_EQ(f.plan.output, f.plan.entries[0].final_path);
    // The parts must still be in the partial folder, under the paths that the entries give for the
    // later move.
    for (const auto& e : f.plan.entries) EXPECT_TRUE(fs::exists(e.partial_path));
  }
}

// Two digits are the least, as Report_01 for three parts shows; 120 parts need three, so the first
// becomes 001.
TEST(FinalizeSplit, NumberWidthFollowsThePartCount) {
  SplitFixture f;
  Json extra = f.worker_wrote(f.pages(120), 120);
  ASSERT_EQ(outcome_text(finalize_split(f.job, f.plan, extra, f.settings, {})), "ready");
  EXPECT_EQ(f.names().front(), "Report_001.pdf");
  EXPECT_EQ(f.names().back(), "Report_120.pdf");
}

// With the stem filled in, the default template reads a{n}_{n}, and both places then get 01.
TEST(FinalizeSplit, StemHoldingAPlaceholderIsReplacedToo) {
  SplitFixture f("a{n}.pdf");
  Json extra = f.worker_wrote(f.pages(1), 1);
  ASSERT_EQ(outcome_text(finalize_split(f.job, f.plan, extra, f.settings, {})), "ready");
  EXPECT_EQ(f.names(), std::vector<std::string>{"a01_01.pdf"});
}

TEST(FinalizeSplit, ConflictsSettleTheWholeSet) {
  {
    SplitFixture f;
    // Only the second name is taken, yet all three parts get (1), so the set stays together under
    // one number.
    f.dir.write("Report_02.pdf");
    Json extra = f.worker_wrote(f.pages(3), 3);
    ASSERT_EQ(outcome_text(finalize_split(f.job, f.plan, extra, f.settings, {})), "ready");
    EXPECT_EQ(f.names(), (std::vector<std::string>{"Report_01 (1).pdf", "Report_02 (1).pdf",
                                                   "Report_03 (1).pdf"}));
  }
  {
    SplitFixture f;
    f.dir.write("Report_02.pdf");
    f.settings.output.conflict = ConflictPolicy::skip;
    Json extra = f.worker_wrote(f.pages(3), 3);
    EXPECT_EQ(outcome_text(finalize_split(f.job, f.plan, extra, f.settings, {})),
              "skip:Report_02.pdf");
  }
  {
    SplitFixture f;  // overwrite, but another running job claims a name: numbered attempts
    f.settings.output.conflict = ConflictPolicy::overwrite;
    ClaimedPaths claimed;
    claimed.add(f.dir.str("Report_01.pdf"));
    Json extra = f.worker_wrote(f.pages(2), 2);
    ASSERT_EQ(outcome_text(finalize_split(f.job, f.plan, extra, f.settings, claimed)), "ready");
    EXPECT_EQ(f.names().front(), "Report_01 (1).pdf");
  }
}

TEST(FinalizeSplit, FolderPerFile) {
  {
    SplitFixture f;
    f.settings.split().folder_per_file = true;
    // The folder exists but holds neither part name, so the parts can go into it.
    fs::create_directory(f.dir.str("Report"));
    Json extra = f.worker_wrote(f.pages(2), 2);
    ASSERT_EQ(outcome_text(finalize_split(f.job, f.plan, extra, f.settings, {})), "ready");
    EXPECT_EQ(f.names(),
              (std::vector<std::string>{"Report/Report_01.pdf", "Report/Report_02.pdf"}));
    EXPECT_FALSE(f.plan.create_folder.has_value());  // an existing folder is reused
    EXPECT_EQ(f.plan.output, f.dir.str("Report"));
  }
  {
    SplitFixture f;
    f.settings.split().folder_per_file = true;
    // Here a part's name is taken inside the folder, so the folder gets the number, the parts keep
    // their names, and create_folder holds the new path.
    f.dir.write("Report/Report_01.pdf");
    Json extra = f.worker_wrote(f.pages(2), 2);
    ASSERT_EQ(outcome_text(finalize_split(f.job, f.plan, extra, f.settings, {})), "ready");
    EXPECT_EQ(f.names(),
              (std::vector<std::string>{"Report (1)/Report_01.pdf", "Report (1)/Report_02.pdf"}));
    EXPECT_EQ(f.plan.create_folder, fs::path(f.dir.str("Report (1)")));
  }
  // The number goes before the last dot, even where the rest is no real extension: `Report 1.2`
  // becomes `Report 1 (1).2`.
  EXPECT_EQ(numbered_path("/d/Report 1.2", 1), "/d/Report 1 (1).2");
  EXPECT_EQ(numbered_path("/d/Report_01.pdf", 3), "/d/Report_01 (3).pdf");
}

TEST(FinalizeSplit, PartsGoWhereTheJobWasPlannedWhateverTheOutputSettingsSayNow) {
  const std::function<void(OutputSettings&, const TempDir&)> changes[] = {
      [](OutputSettings& o, const TempDir& d) {
        o.output_mode = OutputMode::folder;
        o.output_dir = d.str("elsewhere");
      },
      [](OutputSettings& o, const TempDir&) {
        o.output_mode = OutputMode::folder;
        o.output_dir.reset();
      },
      [](OutputSettings& o, const TempDir&) { o.output_mode = OutputMode::replace; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SplitFixture f;
    // The fixture has already planned the job beside the input, so neither a new folder, nor
    // folder mode without one, nor replace mode may move the parts or cause an error.
    changes[i](f.settings.output, f.dir);
    Json extra = f.worker_wrote(f.pages(2), 2);
    ASSERT_EQ(outcome_text(finalize_split(f.job, f.plan, extra, f.settings, {})), "ready")
        << "change " << i;
    EXPECT_EQ(f.names(), (std::vector<std::string>{"Report_01.pdf", "Report_02.pdf"}))
        << "change " << i;
  }
}

TEST(FinalizeSplit, Failures) {
  {
    SplitFixture f;
    // A start of -1 gets the part dropped; with none left, the result is the same as for an
    // `extra` without a parts list.
    Json extra = f.worker_wrote(Json::array({{{"start", -1}}}), 1);
    EXPECT_EQ(outcome_text(finalize_split(f.job, f.plan, extra, f.settings, {})),
              "error:Nothing to write");
    EXPECT_EQ(outcome_text(finalize_split(f.job, f.plan, Json::object(), f.settings, {})),
              "error:Nothing to write");
  }
  {
    SplitFixture f;
    Json extra = f.worker_wrote(f.pages(3), 2);
    EXPECT_EQ(outcome_text(finalize_split(f.job, f.plan, extra, f.settings, {})),
              "error:part 3 is missing: No such file or directory");
  }
  {
    SplitFixture f;
    // The empty `extra` alone would give "Nothing to write", so the text below shows that the
    // folder is checked first.
    f.plan.partial_folder.reset();
    EXPECT_EQ(outcome_text(finalize_split(f.job, f.plan, Json::object(), f.settings, {})),
              "error:no partial folder");
  }
}

TEST(FinalizeSplit, EachMoveFailingLeavesThePlanAndNothingOutsideThePartialFolder) {
  constexpr std::size_t kParts = 3;
  for (std::size_t n = 1; n <= kParts; ++n) {
    SplitFixture f;
    const Json extra = f.worker_wrote(f.pages(kParts), kParts);
    const OutputPlan before = f.plan;
    testing::FaultyFileSystem faulty;
    // Each part takes one rename inside the partial folder, so failing call n hits part n after n
    // - 1 parts have already been renamed.
    faulty.fail_call(n, EIO, testing::FaultyFileSystem::Op::rename);
    EXPECT_EQ(outcome_text(finalize_split(f.job, f.plan, extra, f.settings, {}, faulty)),
              "error:part " + std::to_string(n) + " is missing: Input/output error");
    // Entries or an output set before the last rename succeeded would make the plan differ from
    // its copy here.
    EXPECT_EQ(f.plan, before) << n;
    // The parts are all still in the partial folder, under one name or the other.
    std::size_t in_partial_folder = 0;
    for (const auto& e : fs::directory_iterator(*f.plan.partial_folder)) {
      in_partial_folder += e.is_regular_file();
    }
    EXPECT_EQ(in_partial_folder, kParts) << n;
    std::size_t outside = 0;
    for (const auto& e : fs::directory_iterator(f.dir.path())) outside += e.is_regular_file();
    EXPECT_EQ(outside, 1u) << n;  // the input alone
  }
}

}  // namespace
}  // namespace qlx
