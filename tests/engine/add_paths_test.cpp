/*
 * Hands files and folders to an engine and checks which become queued jobs, in what order, and
 * whether the others are counted as duplicates or ignored. Each test writes its files into a
 * temporary directory, passes them through add, and reads the jobs back with with_state. Jobs hold
 * canonical paths, so expected values are built from root, while the paths handed in may use
 * another spelling.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/engine_test_support.h"
#include "engine/pdf_inputs.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::EngineTest;
using ::testing::UnorderedElementsAre;

class AddPaths : public EngineTest {
 protected:
  void SetUp() override {
    make_engine();
    // The temporary directory's own path may run through a symbolic link, and then dir.path() /
    // name would not equal a job's input.
    root = fs::canonical(dir.path());
  }

  std::string pdf(const std::string& relative) { return dir.write(relative, "%PDF-1.7\n"); }

  AddPathsResult add(std::vector<fs::path> paths) { return engine->add_paths(paths); }

  std::vector<fs::path> inputs() {
    std::vector<fs::path> out;
    engine->with_state([&](EngineState& s) {
      for (const Job& j : s.jobs) out.push_back(j.input);
    });
    return out;
  }
  // The pointer leads into the engine's own job list and is used after with_state has returned, so
  // read it before jobs are added or removed.
  const Job* find(const fs::path& input) {
    return engine->with_state([&](EngineState& s) -> const Job* {
      for (const Job& j : s.jobs) {
        if (j.input == input) return &j;
      }
      return nullptr;
    });
  }

  fs::path root;
};

TEST_F(AddPaths, ADroppedFileBecomesAJobAndItsFolderItsBase) {
  // The upper-case extension is accepted too. The size checked below is 8 bytes of "%PDF-1.4" plus
  // 5 of " body", 13 in all.
  const auto file = dir.write("Scans/Report.PDF", "%PDF-1.4 body");
  auto result = add({file});
  EXPECT_EQ(result.added, 1u);
  const Job* job = find(root / "Scans/Report.PDF");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->base_dir, root / "Scans");
  EXPECT_EQ(job->size_bytes, 13u);
  EXPECT_EQ(job->status, JobStatus::queued);
  EXPECT_TRUE(engine->with_state([](EngineState& s) { return s.persist_dirty; }));
  EXPECT_GE(world.wake->count, 1);
}

TEST_F(AddPaths, DroppedFilesWithTheWrongNameOrContentAreIgnored) {
  // Each file fails one check: the extension, the content, a marker cut short before its dash, a
  // leading dot, a partial file's name. That makes 5 ignored, and missing.pdf adds nothing.
  auto result = add({dir.write("notes.txt", "%PDF-"), dir.write("fake.pdf", "plain text"),
                     dir.write("tiny.pdf", "%PDF"), dir.write(".hidden.pdf", "%PDF-1.4"),
                     dir.write("x.qlx-partial.pdf", "%PDF-1.4"), dir.path() / "missing.pdf"});
  EXPECT_EQ(result.added, 0u);
  EXPECT_EQ(result.ignored, 5u) << "a path that does not exist is not counted";
}

TEST_F(AddPaths, TheHeaderMarkerMustStartWithinTheFirst1020Bytes) {
  struct Case {
    std::size_t offset;
    bool accepted;
  };
  // The marker "%PDF-" is five bytes long: from offset 1019 it ends at byte 1023, inside the first
  // 1024 bytes, while from 1020 its dash falls just outside them.
  for (const Case c : {Case{0, true}, Case{600, true}, Case{1019, true}, Case{1020, false}}) {
    const auto name = "m" + std::to_string(c.offset) + ".pdf";
    const auto path = dir.write(name, std::string(c.offset, ' ') + "%PDF-1.4");
    EXPECT_EQ(looks_like_pdf(path), c.accepted) << c.offset;
  }
}

TEST_F(AddPaths, AFolderIsWalkedPassingOverHiddenAndPartialEntries) {
  pdf("drop/a.pdf");
  dir.write("drop/b.txt");
  pdf("drop/.secret.pdf");
  pdf("drop/.git/x.pdf");
  pdf("drop/sub/c.pdf");
  pdf("drop/.report.12.qlx-partial/p.pdf");
  pdf("drop/sub/.d.3.qlx-partial.pdf");
  ::mkfifo((dir.path() / "drop/pipe.pdf").c_str(), 0600);  // must not hang the scan
  auto result = add({dir.path() / "drop"});
  EXPECT_EQ(result.added, 2u);
  EXPECT_EQ(result.ignored, 0u) << "files found in folders are never counted";
  EXPECT_THAT(inputs(), UnorderedElementsAre(root / "drop/a.pdf", root / "drop/sub/c.pdf"));
  // The base is the parent of the dropped folder, so a path relative to it, such as
  // drop/sub/c.pdf, keeps the folder's name.
  for (const auto& input : inputs()) EXPECT_EQ(find(input)->base_dir, root);
}

TEST_F(AddPaths, AFolderIsTakenInNaturalNameOrder) {
  // Numbers compare by value and case is passed over: 8, 32, 33, 100, where byte order would put
  // Statement_32 first and 100 before 33.
  for (const char* name : {"statement_33.pdf", "statement_8.pdf", "Statement_32.pdf",
                           "part10/b.pdf", "part10/a.pdf", "part9/z.pdf", "statement_100.pdf"}) {
    pdf(std::string("drop/") + name);
  }
  add({dir.path() / "drop"});
  const auto d = root / "drop";
  EXPECT_THAT(inputs(), ElementsAre(d / "part9/z.pdf", d / "part10/a.pdf", d / "part10/b.pdf",
                                    d / "statement_8.pdf", d / "Statement_32.pdf",
                                    d / "statement_33.pdf", d / "statement_100.pdf"));
}

TEST_F(AddPaths, AHiddenDroppedFolderIsWalkedAndLinkLoopsEnd) {
  pdf(".box/a.pdf");
  // The link leads back to the folder that holds it, so a walk that followed it without a check
  // would never end.
  fs::create_directory_symlink(dir.path() / ".box", dir.path() / ".box/loop");
  auto result = add({dir.path() / ".box"});
  EXPECT_EQ(result.added, 1u);
}

TEST_F(AddPaths, DuplicatesAreFoundByCanonicalPath) {
  const auto a = pdf("a.pdf");
  fs::create_symlink(a, dir.path() / "link.pdf");
  auto result = add({a, dir.path() / "link.pdf", dir.str() + "//a.pdf"});
  EXPECT_EQ(result.added, 1u);
  EXPECT_EQ(result.duplicates, 2u);
  // Set by hand, so that no worker has to run.
  engine->with_state([](EngineState& s) { s.jobs.begin()->status = JobStatus::done; });
  result = add({a});
  EXPECT_EQ(result.added, 0u);
  EXPECT_EQ(result.duplicates, 1u) << "a finished job blocks re-adding its file";
}

TEST_F(AddPaths, IdsFollowTheCollectionOrder) {
  const auto first = pdf("x/1.pdf");
  pdf("y/only.pdf");
  add({first, dir.path() / "y"});
  std::vector<std::uint64_t> ids;
  engine->with_state([&](EngineState& s) {
    for (const Job& j : s.jobs) ids.push_back(j.id);
  });
  EXPECT_THAT(ids, ElementsAre(1u, 2u));
  EXPECT_EQ(find(root / "x/1.pdf")->id, 1u);
}

TEST_F(AddPaths, NothingGivenStillWakesTheScheduler) {
  // Building the engine may already have woken the scheduler, so only the difference counts.
  const int before = world.wake->count;
  auto result = add({});
  EXPECT_EQ(add_paths_result_value(result).dump(), R"({"added":0,"duplicates":0,"ignored":0})");
  EXPECT_EQ(world.wake->count, before + 1);
  EXPECT_FALSE(engine->with_state([](EngineState& s) { return s.persist_dirty; }));
}

TEST_F(AddPaths, PathsThatAreNotUtf8AreRefused) {
  pdf("ok.pdf");
  // In UTF-8 the byte e9 must be followed by continuation bytes, and a dot is none. The content is
  // a valid header, so only the name can cause the refusal.
  const fs::path bad = dir.path() / std::string("caf\xe9.pdf");
  std::ofstream(bad) << "%PDF-1.4";
  auto result = add({bad, dir.path() / "ok.pdf"});
  EXPECT_EQ(result.added, 1u);
  EXPECT_EQ(result.ignored, 1u);
}

}  // namespace
}  // namespace qlx
