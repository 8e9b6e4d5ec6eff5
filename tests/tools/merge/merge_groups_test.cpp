/*
 * Checks how added files and folders become merge groups and how those groups are edited
 * afterwards. All tests but one go through MergeRun, which joins the merge hooks to a test engine
 * over a temporary folder: they make PDFs there, add paths and compare the engine's jobs, where
 * one job is one group and its `inputs` are the members in order. Edits name a group by job id,
 * and ids count from 1 as groups are made, so a literal 1 or 2 depends on what was added before.
 * Finished and paused states are written straight into the engine state.
 */
#include "tools/merge/merge_groups.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/tool_run.h"
#include "tools/merge/merge_hooks.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using testing::ToolRun;

// Only these three fields differ from the defaults, so a changed default elsewhere in the settings
// reaches these tests too.
ToolSettings merge_settings(Grouping grouping, bool leaf = false,
                            MergeOrder order = MergeOrder::name) {
  ToolSettings s = merge_settings_default();
  s.merge().grouping = grouping;
  s.merge().leaf_folders = leaf;
  s.merge().order = order;
  return s;
}

struct MergeRun : ToolRun {
  explicit MergeRun(ToolSettings settings) : ToolRun(merge_hooks(), std::move(settings)) {}

  // Resolved through links, because lexically_relative and the path comparisons below work on the
  // text of a path and would not match a temporary folder that is itself reached through a link.
  fs::path root() { return fs::canonical(dir.path()); }

  // Each group as its name and its members below the test's folder.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups() {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const Job& job : jobs()) {
      std::vector<std::string> members;
      for (const auto& m : job.inputs) members.push_back(m.lexically_relative(root()).string());
      // A group without a name shows up as "(none)", so it can't be mistaken for one with an empty
      // name.
      out.emplace_back(job.name.value_or("(none)"), members);
    }
    return out;
  }

  // Runs `edit` on the state under the engine's lock.
  void edit(const std::function<void(EngineState&)>& change) { engine->with_state(change); }
};

using Groups = std::vector<std::pair<std::string, std::vector<std::string>>>;

TEST(MergeGroups, AddedFilesAndFoldersFormGroups) {
  struct Case {
    const char* name;
    ToolSettings settings;
    std::vector<std::string> added;  // below the test's folder
    Groups groups;
  };
  // The single case sorts by file name without the folder, and numbers count as numbers: c.pdf
  // follows b.pdf although its folder is 2024, and page9 precedes page10. Per folder, the path
  // below the added folder decides, so 2024/c.pdf comes before a.pdf. Groups are not in the order
  // of adding either: Receipts is added first but listed after Invoices, and loose files come last
  // even when page9.pdf was added first.
  const Case cases[] = {
      {"single: one group, by file names alone",
       merge_settings(Grouping::single),
       {"Docs/page10.pdf", "Docs/page9.pdf", "Docs/Invoices"},
       {{"Merged",
         {"Docs/Invoices/a.pdf", "Docs/Invoices/old/b.pdf", "Docs/Invoices/2024/c.pdf",
          "Docs/page9.pdf", "Docs/page10.pdf"}}}},
      {"per folder: one group per added folder, by paths below it",
       merge_settings(Grouping::per_folder),
       {"Docs/Receipts", "Docs/Invoices"},
       {{"Invoices",
         {"Docs/Invoices/2024/c.pdf", "Docs/Invoices/a.pdf", "Docs/Invoices/old/b.pdf"}},
        {"Receipts", {"Docs/Receipts/r.pdf"}}}},
      {"leaf folders: one group per containing folder",
       merge_settings(Grouping::per_folder, true),
       {"Docs/Invoices"},
       {{"2024", {"Docs/Invoices/2024/c.pdf"}},
        {"Invoices", {"Docs/Invoices/a.pdf"}},
        {"old", {"Docs/Invoices/old/b.pdf"}}}},
      {"loose files make a last group",
       merge_settings(Grouping::per_folder),
       {"Docs/page9.pdf", "Docs/Receipts", "Docs/page10.pdf"},
       {{"Receipts", {"Docs/Receipts/r.pdf"}}, {"Merged", {"Docs/page9.pdf", "Docs/page10.pdf"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeRun run(c.settings);
    // All six files exist in each case, so a group that picks up a file outside the added paths is
    // noticed.
    for (const char* file :
         {"Docs/Invoices/a.pdf", "Docs/Invoices/old/b.pdf", "Docs/Invoices/2024/c.pdf",
          "Docs/Receipts/r.pdf", "Docs/page9.pdf", "Docs/page10.pdf"}) {
      run.pdf(file);
    }
    std::vector<fs::path> added;
    for (const auto& a : c.added) added.push_back(run.root() / a);
    const AddPathsResult result = run.engine->add_paths(added);
    EXPECT_EQ(run.groups(), c.groups);
    std::size_t members = 0;
    // The result counts files, not the paths passed in: the first case adds three paths and
    // expects 5.
    for (const auto& g : c.groups) members += g.second.size();
    EXPECT_EQ(result.added, members);
    EXPECT_EQ(result.duplicates, 0u);
  }
}

// With leaf folders on, each folder that directly holds files is a group of its own, but both
// groups share one base: the parent of the folder that was added, here Docs. The part of group_dir
// below that base is what tells Invoices and Invoices/old apart in an output folder.
TEST(MergeGroups, AGroupRecordsItsFolderBaseAndSize) {
  MergeRun run(merge_settings(Grouping::per_folder, true));
  // Three extra bytes make this file's size differ from the others, so a size taken from the wrong
  // member would show.
  run.dir.write("Docs/Invoices/a.pdf", std::string(testing::kPdfBytes) + "123");
  run.pdf("Docs/Invoices/old/b.pdf");
  run.pdf("loose.pdf");
  run.add({run.root() / "Docs/Invoices", run.root() / "loose.pdf"});
  const std::vector<Job> jobs = run.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].group_dir, run.root() / "Docs/Invoices");
  EXPECT_EQ(jobs[1].group_dir, run.root() / "Docs/Invoices/old");
  EXPECT_EQ(jobs[0].base_dir, run.root() / "Docs");
  EXPECT_EQ(jobs[1].base_dir, run.root() / "Docs");
  EXPECT_EQ(jobs[0].input, jobs[0].inputs.front());
  EXPECT_EQ(jobs[0].size_bytes, testing::kPdfBytes.size() + 3);
  // Loose files have no folder of their own, so the group has no group_dir and its base is the
  // folder that holds the file.
  EXPECT_EQ(jobs[2].group_dir, std::nullopt);
  EXPECT_EQ(jobs[2].base_dir, run.root());
  EXPECT_EQ(jobs[2].status, JobStatus::queued);
}

// Calls append_merge_candidates on a bare state, which allows a candidate whose file was never
// made. The expected order c, b, a is the reverse of name order, so sorting by name can't pass by
// chance.
TEST(MergeGroups, ModifiedOrderPutsTheOldestFirstAndAnUnreadableTimeBeforeAll) {
  testing::TempDir dir;
  const fs::path newer = dir.write("a.pdf");
  const fs::path older = dir.write("b.pdf");
  // Never written, so reading its time fails; it must still be kept and sorted first instead of
  // being dropped.
  const fs::path gone = dir.path() / "c.pdf";
  const auto now = fs::file_time_type::clock::now();
  // Both times are set by hand, an hour apart, because two files written in quick succession may
  // carry the same time.
  fs::last_write_time(newer, now);
  fs::last_write_time(older, now - std::chrono::hours(1));
  EngineState state;
  state.settings = merge_settings(Grouping::single, false, MergeOrder::modified);
  AddPathsResult result;
  append_merge_candidates(state,
                          {PathCandidate{newer, dir.path(), std::nullopt, 1},
                           PathCandidate{older, dir.path(), std::nullopt, 1},
                           PathCandidate{gone, dir.path(), std::nullopt, 1}},
                          result);
  ASSERT_EQ(state.jobs.size(), 1u);
  EXPECT_EQ(state.jobs.begin()->inputs, (std::vector<fs::path>{gone, older, newer}));
  EXPECT_TRUE(state.persist_dirty);
}

TEST(MergeGroups, AddingTheSameFolderAgainAddsNothing) {
  for (Grouping grouping : {Grouping::per_folder, Grouping::single}) {
    SCOPED_TRACE(grouping == Grouping::single ? "single" : "per folder");
    MergeRun run(merge_settings(grouping));
    run.pdf("In/a.pdf");
    run.pdf("In/b.pdf");
    run.add({run.root() / "In"});
    // A finished group no longer takes new members, so this shows that duplicates are also looked
    // for in groups that are not queued. Both files must count as duplicates and no empty second
    // group may appear.
    run.edit([](EngineState& s) { s.jobs.begin()->status = JobStatus::done; });
    const AddPathsResult again = run.add({run.root() / "In"});
    EXPECT_EQ(again.added, 0u);
    EXPECT_EQ(again.duplicates, 2u);
    EXPECT_EQ(run.jobs().size(), 1u);
  }
}

TEST(MergeGroups, SingleGroupingJoinsTheQueuedGroupUntilItStarts) {
  MergeRun run(merge_settings(Grouping::single));
  const fs::path a = run.pdf("a.pdf"), b = run.pdf("b.pdf"), c = run.pdf("c.pdf");
  run.add({a});
  // One new file and one that is already a member: b joins group 1 while a is only counted as a
  // duplicate, and the group's size grows to two files.
  const AddPathsResult joined = run.add({b, a});
  EXPECT_EQ(joined.added, 1u);
  EXPECT_EQ(joined.duplicates, 1u);
  EXPECT_EQ(run.groups(), (Groups{{"Merged", {"a.pdf", "b.pdf"}}}));
  EXPECT_EQ(run.job(1).size_bytes, 2 * testing::kPdfBytes.size());

  // Once started, the group is closed to additions, so c.pdf opens a second group. Both are called
  // Merged: names of groups need not be unique, only ids.
  ASSERT_EQ(run.start().size(), 1u);
  run.add({c});
  EXPECT_EQ(run.groups(), (Groups{{"Merged", {"a.pdf", "b.pdf"}}, {"Merged", {"c.pdf"}}}));
}

TEST(MergeEdits, ReorderKeepsOnlyTheGivenMembers) {
  struct Case {
    const char* name;
    std::vector<std::string> order;
    std::optional<std::string> error;  // "{}" stands for the test's folder
    std::vector<std::string> members;  // none: the group is gone
  };
  // The given list is the whole new membership, not just a sorting: b, a, b keeps the first b,
  // then a, and drops c because it isn't named. One foreign path refuses the entire call and
  // leaves the group as it was.
  const Case cases[] = {
      {"new order", {"c.pdf", "a.pdf", "b.pdf"}, std::nullopt, {"c.pdf", "a.pdf", "b.pdf"}},
      {"repeats dropped", {"b.pdf", "a.pdf", "b.pdf"}, std::nullopt, {"b.pdf", "a.pdf"}},
      {"a file of another group",
       {"a.pdf", "x.pdf"},
       "{}/x.pdf isn't in this group",
       {"a.pdf", "b.pdf", "c.pdf"}},
      {"an empty list removes the group", {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeRun run(merge_settings(Grouping::single));
    run.add({run.pdf("a.pdf"), run.pdf("b.pdf"), run.pdf("c.pdf")});
    // On disk but never added, so the refusal rests on membership and not on a missing file.
    run.pdf("x.pdf");
    std::vector<fs::path> order;
    for (const auto& o : c.order) order.push_back(run.root() / o);
    const Status status = run.engine->merge_reorder(1, order);
    if (c.error) {
      ASSERT_FALSE(status.ok());
      std::string expected = *c.error;
      // Swaps the leading two characters "{}" for the real folder, which is known only at run
      // time; the placeholder must therefore stand at the start of the text.
      expected.replace(0, 2, run.root().string());
      EXPECT_EQ(status.error(), expected);
    } else {
      EXPECT_TRUE(status.ok());
    }
    if (c.members.empty()) {
      EXPECT_TRUE(run.jobs().empty());
      // The removal reaches the sink with a pass of the engine, so one is run before the events
      // are taken. The last event must then list id 1 as removed.
      run.engine->pump_pass();
      auto events = run.world.sink->take();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().payload["removed"], Json({1}));
    } else {
      EXPECT_EQ(run.groups(), (Groups{{"Merged", c.members}}));
      // `input` has to follow the first member after a reorder, for instance c.pdf in the first
      // case.
      EXPECT_EQ(run.job(1).input, run.root() / c.members.front());
    }
  }
}

TEST(MergeEdits, ChangingAFinishedGroupQueuesItAgainKeepingWhatItLastReported) {
  MergeRun run(merge_settings(Grouping::single));
  const fs::path a = run.pdf("a.pdf"), b = run.pdf("b.pdf");
  run.add({a, b});
  run.edit([](EngineState& s) {
    Job& job = *s.jobs.begin();
    job.status = JobStatus::done;
    job.progress = 1;
    job.attempts = 2;
    job.message = "2 files, 4 pages";
    job.finished_at = 5;
  });
  // The order is unchanged on purpose of the check: even then a reorder queues the group again.
  // Progress and finish time are cleared, while attempts and the last message stay.
  const std::vector<fs::path> same{a, b};
  ASSERT_TRUE(run.engine->merge_reorder(1, same).ok());
  const Job job = run.job(1);
  EXPECT_EQ(job.status, JobStatus::queued);
  EXPECT_EQ(job.progress, 0);
  EXPECT_EQ(job.finished_at, std::nullopt);
  EXPECT_EQ(job.attempts, 2u);
  EXPECT_EQ(job.message, "2 files, 4 pages");

  // A new output leaves a finished group finished.
  run.edit([](EngineState& s) { s.jobs.begin()->status = JobStatus::done; });
  ASSERT_TRUE(run.engine->merge_set_output(1, run.root() / "out.pdf").ok());
  EXPECT_EQ(run.job(1).status, JobStatus::done);
  EXPECT_EQ(run.job(1).target, run.root() / "out.pdf");
  ASSERT_TRUE(run.engine->merge_set_output(1, std::nullopt).ok());
  EXPECT_EQ(run.job(1).target, std::nullopt);
}

TEST(MergeEdits, MovingMembersBetweenGroups) {
  struct Case {
    const char* name;
    // The id of the receiving group, where nullopt asks for a new one. Lambdas returning a plain
    // int or nullopt both convert to this type.
    std::function<std::optional<std::uint64_t>()> to;
    std::vector<std::string> moved;
    std::optional<std::string> error;
    Groups groups;
  };
  // Group 1 is In and group 2 is Other. Moved files go to the end of the target, a source left
  // empty disappears, and paths that aren't members of the source are passed over without an
  // error, like z.pdf. A move onto the same group changes nothing, and an unknown target leaves
  // both groups intact.
  const Case cases[] = {
      {"to a new group",
       [] { return std::nullopt; },
       {"b.pdf", "z.pdf"},
       std::nullopt,
       {{"In", {"In/a.pdf"}}, {"Other", {"Other/x.pdf"}}, {"Merged", {"In/b.pdf"}}}},
      {"to another group",
       [] { return 2; },
       {"In/b.pdf"},
       std::nullopt,
       {{"In", {"In/a.pdf"}}, {"Other", {"Other/x.pdf", "In/b.pdf"}}}},
      {"every member: the source goes",
       [] { return 2; },
       {"In/a.pdf", "In/b.pdf"},
       std::nullopt,
       {{"Other", {"Other/x.pdf", "In/a.pdf", "In/b.pdf"}}}},
      {"onto the group they are in",
       [] { return 1; },
       {"In/a.pdf"},
       std::nullopt,
       {{"In", {"In/a.pdf", "In/b.pdf"}}, {"Other", {"Other/x.pdf"}}}},
      {"nothing named is a member",
       [] { return 2; },
       {"Other/x.pdf"},
       std::nullopt,
       {{"In", {"In/a.pdf", "In/b.pdf"}}, {"Other", {"Other/x.pdf"}}}},
      {"an unknown target",
       [] { return 9; },
       {"In/a.pdf"},
       "No such group",
       {{"In", {"In/a.pdf", "In/b.pdf"}}, {"Other", {"Other/x.pdf"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeRun run(merge_settings(Grouping::per_folder));
    run.pdf("In/a.pdf");
    run.pdf("In/b.pdf");
    run.pdf("Other/x.pdf");
    run.add({run.root() / "In", run.root() / "Other"});
    std::vector<fs::path> moved;
    for (const auto& m : c.moved) {
      // The bare names b.pdf and z.pdf are meant below In; the other entries already carry their
      // folder.
      moved.push_back(m == "b.pdf" || m == "z.pdf" ? run.root() / "In" / m : run.root() / m);
    }
    const Status status = run.engine->merge_move(1, c.to(), moved);
    // Success and "no error expected" both become an empty string, so one comparison covers both
    // outcomes and prints the error text on a mismatch.
    EXPECT_EQ(status.ok() ? std::string() : status.error(), c.error.value_or(""));
    EXPECT_EQ(run.groups(), c.groups);
  }
}

// The new group takes over the base Docs but no group_dir, since it no longer stands for a whole
// folder. Its input and size come from the moved file alone.
TEST(MergeEdits, ANewGroupFromAMoveCopiesTheSourcesBase) {
  MergeRun run(merge_settings(Grouping::per_folder));
  run.pdf("Docs/In/a.pdf");
  run.pdf("Docs/In/b.pdf");
  run.add({run.root() / "Docs/In"});
  const std::vector<fs::path> moved{run.root() / "Docs/In/b.pdf"};
  ASSERT_TRUE(run.engine->merge_move(1, std::nullopt, moved).ok());
  const Job made = run.job(2);
  EXPECT_EQ(made.base_dir, run.root() / "Docs");
  EXPECT_EQ(made.group_dir, std::nullopt);
  EXPECT_EQ(made.target, std::nullopt);
  EXPECT_EQ(made.status, JobStatus::queued);
  EXPECT_EQ(made.input, moved.front());
  EXPECT_EQ(made.size_bytes, testing::kPdfBytes.size());
}

TEST(MergeEdits, AGroupBeingMergedCannotBeChanged) {
  for (JobStatus status : {JobStatus::running, JobStatus::paused}) {
    SCOPED_TRACE(job_status_name(status));
    MergeRun run(merge_settings(Grouping::per_folder));
    run.pdf("In/a.pdf");
    run.pdf("Other/x.pdf");
    run.add({run.root() / "In", run.root() / "Other"});
    run.edit([&](EngineState& s) { s.jobs.find(1)->status = status; });
    const std::vector<fs::path> a{run.root() / "In/a.pdf"};
    const std::vector<fs::path> x{run.root() / "Other/x.pdf"};
    const std::string refused = "Can't change a group while it is being merged";
    EXPECT_EQ(run.engine->merge_reorder(1, a).error(), refused);
    EXPECT_EQ(run.engine->merge_move(1, std::nullopt, a).error(), refused);
    // The source, group 2, is still queued here; the busy target alone is enough to refuse the
    // move.
    EXPECT_EQ(run.engine->merge_move(2, 1, x).error(), refused);
    EXPECT_EQ(run.engine->merge_set_output(1, std::nullopt).error(), refused);
    // An id that doesn't exist gets its own message, apart from the one for a busy group.
    EXPECT_EQ(run.engine->merge_set_output(7, std::nullopt).error(), "No such group");
    EXPECT_EQ(run.groups(), (Groups{{"In", {"In/a.pdf"}}, {"Other", {"Other/x.pdf"}}}));
  }
}

}  // namespace
}  // namespace qlx
