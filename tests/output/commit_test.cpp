/*
 * Runs commit_outputs and delete_partials against real files: a test writes an input and partial
 * files, builds an OutputPlan, makes the call, then reads the folder back. A commit can end in
 * three ways: an error, a success without a value, or a success carrying a warning that names the
 * backup of the original. The Trash is passed in as an argument, so FakeTrash can count calls,
 * take the file or refuse it, while other tests pass a folder trash or the system one. Several
 * tests force a failure halfway and then check that the old files are back under their own names.
 */
#include "output/commit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "output/paths.h"
#include "support/temp_dir.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Has two behaviours, picked by the constructor. With a failure text, a call returns that text as
// its error and leaves the file where it is; otherwise the file is renamed into trash_dir. Built
// without arguments it would rename into the current directory, so that form is for tests in which
// nothing should reach the trash.
class FakeTrash : public platform::Trash {
 public:
  explicit FakeTrash(std::string trash_dir = {}, std::string failure = {})
      : dir_(std::move(trash_dir)), failure_(std::move(failure)) {}
  Status move_to_trash(const std::string& path) override {
    // Counted before the failure check, so a refused attempt shows up in the count as well.
    ++calls;
    if (!failure_.empty()) return fail(failure_);
    // The folder must already exist, since rename does not create it and this overload throws on
    // error. The file keeps the last component of the path it was handed over under, which is why
    // a test can look for trash/a.pdf.
    fs::rename(path, fs::path(dir_) / fs::path(path).filename());
    return {};
  }
  int calls = 0;

 private:
  std::string dir_, failure_;
};

// GoogleTest builds a new fixture object for each test, so no test sees files left in dir by
// another.
class CommitOutputs : public ::testing::Test {
 protected:
  TempDir dir;
};

// A file on another file system than `dir`, so that renaming it into `dir` fails; empty when the
// machine has no such place.
std::string foreign_file(const TempDir& dir, const std::string& name, const std::string& content) {
  struct stat a, b;
  // Different st_dev values mean different file systems, and rename(2) cannot cross that border.
  // Equal values would let the rename succeed and the failure tests would prove nothing, so that
  // case also returns an empty path.
  if (::stat("/dev/shm", &b) != 0 || ::stat(dir.str().c_str(), &a) != 0 || a.st_dev == b.st_dev) {
    return {};
  }
  // The process id keeps test runs going on at the same time from sharing a file. The path lies
  // outside the TempDir, so the caller has to unlink it.
  const std::string path = "/dev/shm/qlx-" + std::to_string(::getpid()) + "-" + name;
  // The temporary stream closes at the end of this statement, so the content is on file before the
  // path is returned.
  std::ofstream(path) << content;
  return path;
}

// Builds the smallest plan: one required entry, with no partial folder, scratch folder or folder
// to create. For a replacement the caller passes the input's own path as final_path and sets
// replace.
OutputPlan single(const std::string& final_path, const std::string& partial, bool replace = false) {
  OutputPlan plan;
  plan.entries.push_back(PlannedOutput{final_path, partial, false});
  plan.output = final_path;
  plan.replace = replace;
  return plan;
}

TEST_F(CommitOutputs, MovesThePartialIntoPlace) {
  const std::string input = dir.write("a.pdf", "in");
  const std::string partial = dir.write(".a_c.1.qlx-partial.pdf", "out");
  FakeTrash trash;
  auto r = commit_outputs(single(dir.str("a_c.pdf"), partial), input, trash);
  ASSERT_TRUE(r) << r.error();
  // An empty value inside a successful result means there is no warning to show.
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(read_file(dir.str("a_c.pdf")), "out");
  EXPECT_FALSE(path_exists(partial));
  EXPECT_EQ(read_file(input), "in");
  // Without replace the original has no reason to move, so the trash must not be asked at all.
  EXPECT_EQ(trash.calls, 0);
}

TEST_F(CommitOutputs, MissingOrEmptyPartialLeavesTheInputAlone) {
  const std::string input = dir.write("a.pdf", "in");
  // This trash would accept the file, so a count of zero at the end shows that the partial is
  // checked before the original is touched.
  FakeTrash trash(dir.str());
  auto missing = commit_outputs(single(input, dir.str(".a.1.qlx-partial.pdf"), true), input, trash);
  EXPECT_EQ(missing.error(),
            "the worker reported success but its output is missing: No such file or directory");
  // The same partial path now exists but holds zero bytes, which has to be told apart from a
  // missing file by its own message.
  const std::string empty = dir.write(".a.1.qlx-partial.pdf", "");
  auto zero = commit_outputs(single(input, empty, true), input, trash);
  EXPECT_EQ(zero.error(), "the worker produced an empty file");
  EXPECT_EQ(read_file(input), "in");
  EXPECT_EQ(trash.calls, 0);
}

TEST_F(CommitOutputs, ReplaceSendsTheOriginalToTheTrash) {
  const std::string input = dir.write("a.pdf", "original");
  const std::string partial = dir.write(".a.1.qlx-partial.pdf", "new");
  // FakeTrash only renames, so its folder has to be made first.
  fs::create_directory(dir.str("trash"));
  FakeTrash trash(dir.str("trash"));
  auto r = commit_outputs(single(input, partial, true), input, trash);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(read_file(input), "new");
  EXPECT_EQ(read_file(dir.str("trash/a.pdf")), "original");
  // Nothing hidden is left beside the output.
  int entries = 0;
  // Adds 1 for a regular file and 0 for the trash folder, without descending into it. Only a.pdf
  // should count; a leftover partial or a hidden original would make it 2.
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST_F(CommitOutputs, TrashFolderTakesTheOriginal) {
  const std::string input = dir.write("a.pdf", "original");
  const std::string partial = dir.write(".a.1.qlx-partial.pdf", "new");
  // QLX_TRASH_DIR is read once, when the Trash is chosen; a later change does not count.
  ::setenv("QLX_TRASH_DIR", dir.str("bin/deep").c_str(), 1);
  // bin/deep does not exist yet, so the trash has to create both levels itself. The variable is
  // unset again before the commit, which proves the folder was remembered here.
  auto trash = platform::trash_from_environment();
  ::unsetenv("QLX_TRASH_DIR");
  auto r = commit_outputs(single(input, partial, true), input, *trash);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(read_file(input), "new");
  // Without this count an empty trash folder would pass, because the loop body would never run.
  int found = 0;
  for (const auto& e : fs::directory_iterator(dir.str("bin/deep"))) {
    // This trash puts something in front of the original name, so only the ending can be compared.
    EXPECT_TRUE(e.path().filename().string().ends_with("-a.pdf"));
    EXPECT_EQ(read_file(e.path().string()), "original");
    ++found;
  }
  EXPECT_EQ(found, 1);
}

TEST_F(CommitOutputs, BackupWhenTheTrashFails) {
  // 230 bytes plus the 13 of ".original.pdf" make 243, below the usual limit of 255, so the stem
  // must appear uncut in the warning.
  const std::string long_stem(230, 'l');  // its backup name still fits in a file name
  struct Case {
    std::string stem;
    std::vector<std::string> taken;
    std::string warning;
  } cases[] = {
      {"a", {}, "Trash unavailable (no trash here); original kept as a.original.pdf"},
      {"a",
       {"a.original.pdf"},
       "Trash unavailable (no trash here); original kept as a.original (1).pdf"},
      {long_stem,
       {},
       "Trash unavailable (no trash here); original kept as " + long_stem + ".original.pdf"},
  };
  for (const auto& c : cases) {
    // Each case needs its own folder: the first one leaves a.original.pdf behind, which would push
    // the next a.pdf case to a different number.
    TempDir d;
    const std::string input = d.write(c.stem + ".pdf", "original");
    const std::string partial = d.write(".a.1.qlx-partial.pdf", "new");
    for (const auto& t : c.taken) d.write(t, "older");
    FakeTrash trash("", "no trash here");
    auto r = commit_outputs(single(input, partial, true), input, trash);
    ASSERT_TRUE(r) << r.error();
    // Must stop here when there is no warning, because the next line dereferences the inner
    // optional.
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, c.warning);
    EXPECT_EQ(read_file(input), "new");
    // Takes the backup's name out of the warning itself: the first "as " is the one after "kept",
    // and adding 3 skips it. This ties the message to a file that really exists with the old
    // content.
    EXPECT_EQ(read_file(d.str(c.warning.substr(c.warning.find("as ") + 3))), "original");
  }
}

TEST_F(CommitOutputs, ATrashFolderThatCannotBeMadeLeavesABackup) {
  const std::string input = dir.write("a.pdf", "original");
  const std::string partial = dir.write(".a.1.qlx-partial.pdf", "new");
  // A regular file in the place of a parent folder makes creating blocker/bin fail with "Not a
  // directory", the reason expected inside the warning. Unlike FakeTrash, this error comes from
  // the real file system.
  const std::string blocker = dir.write("blocker", "a file");
  auto trash = platform::folder_trash(blocker + "/bin", platform::real_file_system());
  auto r = commit_outputs(single(input, partial, true), input, *trash);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, "Trash unavailable (Not a directory); original kept as a.original.pdf");
  EXPECT_EQ(read_file(dir.str("a.original.pdf")), "original");
  EXPECT_EQ(read_file(input), "new");
}

TEST_F(CommitOutputs, NoFreeBackupName) {
  const std::string input = dir.write("a.pdf", "original");
  const std::string partial = dir.write(".a.1.qlx-partial.pdf", "new");
  dir.write("a.original.pdf");
  // Together with the plain name this occupies 1000 backup names, from a.original.pdf to
  // a.original (999).pdf, which exhausts the search. Both trash and backup are then impossible, so
  // the commit has to give up with the original still in place.
  for (int n = 1; n <= 999; ++n) dir.write("a.original (" + std::to_string(n) + ").pdf");
  FakeTrash trash("", "no trash");
  EXPECT_EQ(commit_outputs(single(input, partial, true), input, trash).error(),
            "Could not back up original");
  EXPECT_EQ(read_file(input), "original");
}

TEST_F(CommitOutputs, FailedFinalRenameLeavesTheOriginalAtItsPath) {
  const std::string input = dir.write("a.pdf", "original");
  const std::string partial = foreign_file(dir, "a.pdf", "new");
  if (partial.empty()) GTEST_SKIP() << "no second file system to make the rename fail";
  fs::create_directory(dir.str("trash"));
  FakeTrash trash(dir.str("trash"));
  // The partial cannot be renamed into dir, so the last step fails even though the trash works.
  // The foreign file is unlinked straight after the call, before an assertion can end the test and
  // leave it behind.
  auto r = commit_outputs(single(input, partial, true), input, trash);
  ::unlink(partial.c_str());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not move output into place: ")) << r.error();
  EXPECT_EQ(read_file(input), "original");
  // The original must not stay behind under its hidden name once the commit has failed.
  EXPECT_FALSE(path_exists(dir.str(".a.pdf.qlx-partial.original")));
}

TEST_F(CommitOutputs, SeveralOutputsAreAllOrNothing) {
  const std::string input = dir.write("r.pdf", "in");
  const std::string f1 = dir.write("r_01.pdf", "old1");
  const std::string f2 = dir.write("r_02.pdf", "old2");
  fs::create_directory(dir.str("p"));
  OutputPlan plan;
  // The partials live together in one folder, and a successful commit has to remove that folder
  // too.
  plan.partial_folder = dir.str("p");
  plan.entries.push_back(PlannedOutput{f1, dir.write("p/r_01.pdf", "new1"), false});
  plan.entries.push_back(PlannedOutput{f2, dir.write("p/r_02.pdf", "new2"), false});
  // Both finals already exist with old content and replace stays false, so this run also covers
  // overwriting earlier outputs.
  plan.output = f1;

  FakeTrash trash;
  auto ok = commit_outputs(plan, input, trash);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(f1), "new1");
  EXPECT_EQ(read_file(f2), "new2");
  EXPECT_FALSE(path_exists(dir.str("p")));

  // Second run: the second move fails (its partial is on another file system), so the first
  // output goes back to its partial name and both old finals come back.
  fs::create_directory(dir.str("p"));
  // The first run moved this partial away and removed its folder, so it is written again with
  // content that differs from the current final.
  plan.entries[0].partial_path = dir.write("p/r_01.pdf", "newer1");
  const std::string foreign = foreign_file(dir, "r_02.pdf", "newer2");
  // The first half has been checked by now; only the rollback half is skipped.
  if (foreign.empty()) GTEST_SKIP() << "no second file system to make the rename fail";
  plan.entries[1].partial_path = foreign;
  plan.create_folder = dir.str("made");
  auto bad = commit_outputs(plan, input, trash);
  ::unlink(foreign.c_str());
  ASSERT_FALSE(bad);
  // The finals hold the first run's content, not "newer1", although the first move of this run had
  // already succeeded before the second failed.
  EXPECT_EQ(read_file(f1), "new1");
  EXPECT_EQ(read_file(f2), "new2");
  // The finished output returns to its partial name instead of being deleted.
  EXPECT_EQ(read_file(dir.str("p/r_01.pdf")), "newer1");
  // A folder named for creation by the plan must not outlast a failed commit.
  EXPECT_FALSE(path_exists(dir.str("made")));
  EXPECT_FALSE(path_exists(dir.str(".replaced.0.qlx-partial")));
}

TEST_F(CommitOutputs, OptionalSidecarMayBeMissing) {
  const std::string input = dir.write("s.pdf", "in");
  OutputPlan plan = single(dir.str("s_ocr.pdf"), dir.write(".s_ocr.1.qlx-partial.pdf", "pdf"));
  // The last field marks the entry optional. Its partial is never written, which for a required
  // entry is an error, as MissingOrEmptyPartialLeavesTheInputAlone shows.
  plan.entries.push_back(
      PlannedOutput{dir.str("s_ocr.txt"), dir.str(".s_ocr.1.qlx-partial.txt"), true});
  plan.scratch = dir.str("scratch");
  fs::create_directory(*plan.scratch);
  FakeTrash trash;
  auto r = commit_outputs(plan, input, trash);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(path_exists(dir.str("s_ocr.pdf")));
  EXPECT_FALSE(path_exists(dir.str("s_ocr.txt")));
  // Scratch space is of no use after the commit, so success removes it along with the partials.
  EXPECT_FALSE(path_exists(dir.str("scratch")));
}

TEST_F(CommitOutputs, DeletePartialsRemovesEveryPartial) {
  OutputPlan plan = single(dir.str("x.pdf"), dir.write(".x.1.qlx-partial.pdf"));
  plan.entries.push_back(PlannedOutput{dir.str("x.txt"), dir.write(".x.1.qlx-partial.txt"), true});
  plan.scratch = dir.str("scr");
  // The folder has content, so removing it has to be recursive.
  dir.write("scr/page.png");
  delete_partials(plan);
  EXPECT_FALSE(path_exists(dir.str(".x.1.qlx-partial.pdf")));
  EXPECT_FALSE(path_exists(dir.str(".x.1.qlx-partial.txt")));
  EXPECT_FALSE(path_exists(dir.str("scr")));
}

// The real Trash: GIO under a private XDG_DATA_HOME, on a real disk folder (GIO will not trash on
// system-internal mounts such as a tmpfs /tmp, which then falls back to the backup).
TEST_F(CommitOutputs, RealTrashThroughGio) {
  const char* build = QLX_BINARY_DIR;
  // Below the build folder rather than the temporary one, with the process id to keep parallel
  // runs apart.
  const std::string base = std::string(build) + "/trash-test-" + std::to_string(::getpid());
  // Leftovers of an earlier run with the same process id have to go: an a.pdf already in that
  // Trash could make the new one land under another name.
  fs::remove_all(base);
  fs::create_directories(base + "/home/.local/share");
  ::setenv("HOME", (base + "/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base + "/home/.local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base + "/home/.config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (base + "/home/.cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (base + "/home").c_str(), 1);
  const std::string input = base + "/work/a.pdf";
  fs::create_directories(base + "/work");
  { std::ofstream(input) << "original"; }
  const std::string partial = base + "/work/.a.1.qlx-partial.pdf";
  { std::ofstream(partial) << "new"; }
  // The environment is set before this call because GLib looks up the user's data folder once and
  // then keeps the answer.
  auto r = commit_outputs(single(input, partial, true), input, platform::system_trash());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(input), "new");
  // HOME is on the same disk, so the freedesktop Trash in XDG_DATA_HOME takes the original.
  EXPECT_FALSE(r->has_value()) << **r;
  EXPECT_EQ(read_file(base + "/home/.local/share/Trash/files/a.pdf"), "original");
  // The freedesktop Trash pairs each entry in files with a .trashinfo record of the same name in
  // info, so both halves are checked.
  EXPECT_TRUE(path_exists(base + "/home/.local/share/Trash/info/a.pdf.trashinfo"));
  fs::remove_all(base);
}

}  // namespace
}  // namespace qlx
