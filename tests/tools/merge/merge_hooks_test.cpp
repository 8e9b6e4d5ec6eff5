/*
 * Checks what the merge hooks make of a queued group: the planned output and its partial file, the
 * request a worker gets, and the state the group ends in. MergeRun::group puts a job straight into
 * the engine, so each test picks the name, folder and base that adding paths would otherwise set.
 * A test then starts the engine, reads the plan, plays the worker by writing the partial file and
 * sending lines and an exit code, and reads the job again. Planning happens in the pass that
 * launches the worker, so settings and files have to be in place before it.
 */
#include "tools/merge/merge_hooks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/tool_run.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using testing::ToolRun;
using testing::WorkerEnding;

struct MergeRun : ToolRun {
  MergeRun() : ToolRun(merge_hooks(), merge_settings_default()) {}

  fs::path root() { return fs::canonical(dir.path()); }

  // A group put straight into the queue; its members are made as PDFs below the test's folder.
  std::uint64_t group(const std::vector<std::string>& members,
                      std::optional<std::string> name = "Merged",
                      std::optional<std::string> group_dir = std::nullopt,
                      const std::string& base = "") {
    Job job;
    for (const auto& m : members) job.inputs.push_back(pdf(m));
    // Mirrors the first member, as the engine expects of a group; with no members it stays empty
    // and the test has to fill it.
    if (!job.inputs.empty()) job.input = job.inputs.front();
    job.name = std::move(name);
    if (group_dir) job.group_dir = root() / *group_dir;
    // An empty base means the test's folder itself.
    job.base_dir = root() / base;
    return engine->with_state([&](EngineState& s) {
      // The id is taken and the job inserted under one hold of the lock, so no other job can get
      // the same id in between.
      job.id = s.next_id++;
      s.jobs.insert_or_assign(job);
      return job.id;
    });
  }
};

TEST(MergePlan, TheOutputIsNamedAfterTheGroup) {
  struct Case {
    const char* name;
    std::vector<std::string> members;
    std::optional<std::string> group_name;
    std::optional<std::string> group_dir;
    std::string base;
    // True switches to folder mode with Out as the output folder; false leaves the default, which
    // places the output by the group's own folder or first file.
    bool to_folder;
    std::string output;  // below the test's folder
  };
  // In folder mode the output keeps the part of the group's folder below the base:
  // Docs/Invoices/2024 less Docs gives Out/Invoices/2024.pdf. Otherwise it lies beside the group's
  // folder, or beside the first member when there is no folder. A missing name falls back to
  // Merged, and ":" and "?" each become "_", so "Q3: why?" gives "Q3_ why_.pdf".
  const Case cases[] = {
      {"a folder group beside its folder",
       {"Docs/Invoices/a.pdf"},
       "Invoices",
       "Docs/Invoices",
       "Docs",
       false,
       "Docs/Invoices.pdf"},
      {"a folder group in the output folder",
       {"Docs/Invoices/a.pdf"},
       "Invoices",
       "Docs/Invoices",
       "Docs",
       true,
       "Out/Invoices.pdf"},
      {"a leaf folder keeps its place below the base",
       {"Docs/Invoices/2024/a.pdf"},
       "2024",
       "Docs/Invoices/2024",
       "Docs",
       true,
       "Out/Invoices/2024.pdf"},
      {"loose files beside the first",
       {"A/x.pdf", "B/y.pdf"},
       "Merged",
       std::nullopt,
       "A",
       false,
       "A/Merged.pdf"},
      {"no name", {"A/x.pdf"}, std::nullopt, std::nullopt, "A", false, "A/Merged.pdf"},
      {"characters no file name may hold",
       {"A/x.pdf"},
       "Q3: why?",
       std::nullopt,
       "A",
       false,
       "A/Q3_ why_.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeRun run;
    if (c.to_folder) {
      fs::create_directory(run.root() / "Out");
      run.set([&](ToolSettings& s) {
        s.output.output_mode = OutputMode::folder;
        s.output.output_dir = run.root() / "Out";
      });
    }
    run.group(c.members, c.group_name, c.group_dir, c.base);
    auto started = run.start();
    ASSERT_EQ(started.size(), 1u);
    const fs::path output = run.root() / c.output;
    const OutputPlan plan = run.plan(1);
    EXPECT_EQ(plan.output, output);
    ASSERT_EQ(plan.entries.size(), 1u);
    // The partial file lies in the output's own folder under a hidden name, for example
    // Docs/.Invoices.1.qlx-partial.pdf.
    EXPECT_EQ(plan.entries[0].partial_path,
              output.parent_path() / ("." + output.stem().string() + ".1.qlx-partial.pdf"));
    // Only Out is made above, so for the leaf case Out/Invoices must have been created by the
    // planning.
    EXPECT_TRUE(fs::is_directory(output.parent_path()));
  }
}

// Neither output exists on disk when the second group is planned, so its name has to avoid the one
// already claimed by the running first group, not just existing files.
TEST(MergePlan, TwoUnnamedGroupsAtOnceGetTwoNames) {
  MergeRun run;
  run.set([](ToolSettings& s) { s.engine.parallel_files = 2; });
  run.group({"A/x.pdf"});
  run.group({"A/y.pdf"});
  ASSERT_EQ(run.start().size(), 2u);
  EXPECT_EQ(run.plan(1).output, run.root() / "A/Merged.pdf");
  EXPECT_EQ(run.plan(2).output, run.root() / "A/Merged (1).pdf");
}

TEST(MergePlan, AChosenOutputIsUsedAsWritten) {
  MergeRun run;
  const std::uint64_t id = run.group({"A/x.pdf"});
  // Accepted although Out doesn't exist yet; the folder is only needed by the time the group is
  // planned. The name gets no extension added, while the partial file still ends in .pdf.
  ASSERT_TRUE(run.engine->merge_set_output(id, run.root() / "Out/Report").ok());
  fs::create_directory(run.root() / "Out");
  auto started = run.start();
  ASSERT_EQ(started.size(), 1u);
  const OutputPlan plan = run.plan(id);
  EXPECT_EQ(plan.output, run.root() / "Out/Report");
  EXPECT_EQ(plan.entries[0].partial_path, run.root() / "Out/.Report.1.qlx-partial.pdf");
}

TEST(MergePlan, GroupsThatCannotBePlannedFail) {
  struct Case {
    const char* name;
    // Runs after the engine is started but before the pass that plans the group, so the damage is
    // there when planning looks.
    std::function<void(MergeRun&, std::uint64_t id)> arrange;
    ErrorKind kind;
    std::string message;
  };
  // An output counts as a source once links are followed, whether the file itself is a link or a
  // folder on the way to it is. Comparing the paths as text would miss L/a.pdf, which is the same
  // file as A/a.pdf.
  const Case cases[] = {
      {"a member that vanished",
       [](MergeRun& run, std::uint64_t) { fs::remove(run.root() / "A/b.pdf"); },
       ErrorKind::missing_input, "Source file no longer exists: b.pdf"},
      {"an output that is a member",
       [](MergeRun& run, std::uint64_t id) {
         ASSERT_TRUE(run.engine->merge_set_output(id, run.root() / "A/b.pdf").ok());
       },
       ErrorKind::output_error, "The output would overwrite one of its sources"},
      {"an output that is a link to a member, under overwrite",
       [](MergeRun& run, std::uint64_t id) {
         fs::create_symlink(run.root() / "A/b.pdf", run.root() / "A/link.pdf");
         run.set([](ToolSettings& s) { s.output.conflict = ConflictPolicy::overwrite; });
         ASSERT_TRUE(run.engine->merge_set_output(id, run.root() / "A/link.pdf").ok());
       },
       ErrorKind::output_error, "The output would overwrite one of its sources"},
      {"an output reaching a member through a linked folder",
       [](MergeRun& run, std::uint64_t id) {
         fs::create_directory_symlink(run.root() / "A", run.root() / "L");
         ASSERT_TRUE(run.engine->merge_set_output(id, run.root() / "L/a.pdf").ok());
       },
       ErrorKind::output_error, "The output would overwrite one of its sources"},
      {"folder mode without a folder",
       [](MergeRun& run, std::uint64_t) {
         run.set([](ToolSettings& s) {
           s.output.output_mode = OutputMode::folder;
           s.output.output_dir.reset();
         });
       },
       ErrorKind::output_error, "No output folder selected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeRun run;
    const std::uint64_t id = run.group({"A/a.pdf", "A/b.pdf"});
    ASSERT_TRUE(run.engine->start().ok());
    c.arrange(run, id);
    // No worker was launched: the group fails while it is being planned.
    EXPECT_TRUE(run.pass().empty());
    const Job job = run.job(id);
    EXPECT_EQ(job.status, JobStatus::failed);
    EXPECT_EQ(job.error_kind, c.kind);
    EXPECT_EQ(job.message, c.message);
    for (const char* member : {"A/a.pdf", "A/b.pdf"}) {
      // The case with the vanished member leaves one file to check; whatever still exists must
      // hold its first bytes unchanged.
      if (fs::exists(run.root() / member)) {
        EXPECT_EQ(testing::read_file((run.root() / member).string()), testing::kPdfBytes);
      }
    }
  }
}

TEST(MergePlan, AGroupWithoutMembersFails) {
  MergeRun run;
  const std::uint64_t id = run.group({});
  // Gives the job an existing input, so the failure comes from the empty member list and not from
  // a missing source file.
  run.engine->with_state([&](EngineState& s) { s.jobs.find(id)->input = run.pdf("A/x.pdf"); });
  ASSERT_TRUE(run.engine->start().ok());
  EXPECT_TRUE(run.pass().empty());
  EXPECT_EQ(run.job(id).message, "No files in this group");
  EXPECT_EQ(run.job(id).error_kind, ErrorKind::output_error);
}

TEST(MergeRequest, MembersInOrderAndTheTitle) {
  struct Case {
    TitleSource title;
    Json expected;
  };
  // The title is null for first_file. For output_name it is the final name without its extension,
  // so it includes the number that avoids the existing Report.pdf.
  for (const Case& c :
       {Case{TitleSource::first_file, nullptr}, Case{TitleSource::output_name, "Report (1)"}}) {
    MergeRun run;
    run.set([&](ToolSettings& s) {
      s.merge().title = c.title;
      s.merge().blank_after_odd = true;
    });
    // b before a, so a request that sorted the members would not match.
    const std::uint64_t id = run.group({"A/b.pdf", "A/a.pdf"}, "Report");
    run.dir.write("A/Report.pdf", "taken");
    auto started = run.start();
    ASSERT_EQ(started.size(), 1u);
    const Json expected = {
        {"inputs", {(run.root() / "A/b.pdf").string(), (run.root() / "A/a.pdf").string()}},
        {"options",
         {{"blankAfterOdd", true},
          {"bookmarks", true},
          {"keepOutlines", true},
          {"title", c.expected}}},
        {"output", run.plan(id).entries[0].partial_path.string()},
        {"tool", "merge"}};
    // The whole request is compared as text, so an added or missing key fails as well. Its output
    // is the partial path, never the final one.
    EXPECT_EQ(started[0].request, *dump_json(expected));
    EXPECT_EQ(run.engine->job_log(id).front(),
              "── attempt 1: " + (run.root() / "A/b.pdf").string());
  }
}

TEST(MergeOutcome, WorkerEndingsSettleTheGroup) {
  // Exit code 0 builds its message from the counts in the extra data, and absent counts read as 0.
  // A message from the worker replaces the standard text, as with code 8. Code 20 skips the group
  // instead of failing it.
  const WorkerEnding cases[] = {
      {"merged", 0, R"({"fileCount":3,"pageCount":12})", "", JobStatus::done, std::nullopt,
       "3 files, 12 pages"},
      {"fields renamed", 0, R"({"fileCount":3,"pageCount":12,"fieldsRenamed":2})", "",
       JobStatus::done, std::nullopt, "3 files, 12 pages · 2 form fields renamed"},
      {"no extra", 0, "", "", JobStatus::done, std::nullopt, "0 files, 0 pages"},
      {"encrypted with a message", 8, "", "b.pdf needs a password", JobStatus::failed,
       ErrorKind::encrypted, "b.pdf needs a password"},
      {"encrypted", 8, "", "", JobStatus::failed, ErrorKind::encrypted, "A file is encrypted"},
      {"invalid", 2, "", "", JobStatus::failed, ErrorKind::invalid_input, "A file is invalid"},
      {"signed", 20, "", "", JobStatus::skipped, ErrorKind::digitally_signed, "Digitally signed"},
  };
  for (const WorkerEnding& c : cases) {
    SCOPED_TRACE(c.name);
    MergeRun run;
    const std::uint64_t id = run.group({"A/a.pdf", "A/b.pdf"});
    auto started = run.start();
    ASSERT_EQ(started.size(), 1u);
    const OutputPlan plan = run.plan(id);
    // Written for failing endings too, so the last check shows that the partial file is gone
    // however the group ends.
    std::ofstream(plan.entries[0].partial_path) << "%PDF-1.7 merged";
    run.line(id, R"({"t":"stage","desc":"Merging","total":2})");
    run.line(id, R"({"t":"progress","current":1})");
    // One of two files is half of the stage, yet the bar stands at 0.425: merging doesn't fill the
    // whole bar.
    EXPECT_DOUBLE_EQ(run.job(id).progress, 0.425);
    run.done(started[0], c.code, c.extra, c.msg);
    const Job job = run.job(id);
    testing::expect_settled(job, c);
    EXPECT_EQ(job.attempts, 1u);
    if (c.status == JobStatus::done) {
      EXPECT_EQ(job.output, run.root() / "A/Merged.pdf");
      EXPECT_EQ(testing::read_file((run.root() / "A/Merged.pdf").string()), "%PDF-1.7 merged");
    }
    EXPECT_FALSE(fs::exists(plan.entries[0].partial_path));
  }
}

}  // namespace
}  // namespace qlx
