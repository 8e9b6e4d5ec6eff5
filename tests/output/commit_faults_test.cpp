// Every file operation of a commit failing in turn, and a crash after each of them: the user's
// original is never lost, no output is left half placed, and start-up recovery cleans up.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/queue_file.h"
#include "output/commit.h"
#include "output/partial_paths.h"
#include "output/paths.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystem;
using testing::read_file;
using testing::TempDir;

// The desktop's Trash as the commit sees it: the file leaves its folder in one move.
class MovingTrash final : public platform::Trash {
 public:
  // Holds a reference to the file system, so the one passed in must outlive this object. Sharing
  // the commit's file system means the move into the Trash is counted, and can be made to fail,
  // like the commit's own calls.
  MovingTrash(std::string folder, platform::FileSystem& fs) : folder_(std::move(folder)), fs_(fs) {}
  // The file keeps its name inside the folder, so "/t/a.pdf" becomes "<folder>/a.pdf". The folder
  // has to exist beforehand, because a rename creates no parent folders.
  Status move_to_trash(const std::string& path) override {
    return fs_.rename(path, join_path(folder_, file_name_of(path)));
  }

 private:
  std::string folder_;
  platform::FileSystem& fs_;
};

// Refuses without touching a file system, so it adds no call to the count.
class FailingTrash final : public platform::Trash {
 public:
  Status move_to_trash(const std::string&) override { return fail("no Trash on this mount"); }
};

// Both none and failing end up as a FailingTrash. Scenes that do not replace keep none, and
// failing marks the scene where a replace is refused by the Trash.
enum class TrashKind { none, desktop, folder, failing };

// One commit ready to run: its files on disk, its plan, and what each final held before.
struct Scene {
  TempDir dir;
  std::string input;
  OutputPlan plan;
  // Runs parallel to plan.entries, as old_bytes does: index i in all three is the same output.
  // Adding entries through add() keeps them in step.
  std::vector<std::string> new_bytes;  // what each entry's partial holds
  std::vector<std::string> old_bytes;  // what each final held before ("" for nothing)
  TrashKind trash_kind = TrashKind::none;

  // The caller keeps `fs` alive for as long as the returned object is used, and passes the same
  // one to the commit so that both draw on one sequence of calls.
  std::unique_ptr<platform::Trash> trash(platform::FileSystem& fs) const {
    switch (trash_kind) {
      case TrashKind::desktop:
        return std::make_unique<MovingTrash>(dir.str("Trash"), fs);
      case TrashKind::folder:
        return platform::folder_trash(dir.str("bin"), fs);
      case TrashKind::none:
      case TrashKind::failing:
        break;
    }
    return std::make_unique<FailingTrash>();
  }

  // Puts one output on disk and in the plan. An empty `old` writes no final at all, so an empty
  // older file cannot be expressed here.
  void add(const std::string& final_name, const std::string& partial_name, std::string bytes,
           std::string old, bool optional = false) {
    const std::string final_path = dir.str(final_name);
    if (!old.empty()) dir.write(final_name, old);
    plan.entries.push_back(PlannedOutput{final_path, dir.write(partial_name, bytes), optional});
    // Moved from only now, after both strings have been written to disk above.
    new_bytes.push_back(std::move(bytes));
    old_bytes.push_back(std::move(old));
  }
};

using SceneMaker = std::function<void(Scene&)>;

// Holds a function rather than a finished scene because a commit uses up its files: each run of
// the loops below builds the scene again in a new folder.
struct SceneCase {
  const char* what;
  SceneMaker make;
};

const SceneCase kScenes[] = {
    {"single output over an older one",
     [](Scene& s) {
       s.add("a_c.pdf", ".a_c.1.qlx-partial.pdf", "new", "old");
       s.plan.output = s.plan.entries[0].final_path;
     }},
    {"several outputs over older ones",
     [](Scene& s) {
       s.add("a_ocr.pdf", ".a_ocr.1.qlx-partial.pdf", "new pdf", "old pdf");
       // The only optional entry in the scenes: a commit may succeed while a_ocr.txt still holds
       // "old text", but a_ocr.pdf must then hold "new pdf".
       s.add("a_ocr.txt", ".a_ocr.1.qlx-partial.txt", "new text", "old text", true);
       s.plan.scratch = s.dir.str("scratch.qlx-partial");
       s.dir.write("scratch.qlx-partial/page.png");
     }},
    {"split set",
     [](Scene& s) {
       s.plan.partial_folder = s.dir.str(".a.1.qlx-partial");
       // The scene does not make this folder itself, since the parts have no older bytes to write
       // there. That lets the failure test demand that "a" is absent after a failed commit.
       s.plan.create_folder = s.dir.str("a");
       s.add("a/a_01.pdf", ".a.1.qlx-partial/a_01.pdf", "part 1", "");
       s.add("a/a_02.pdf", ".a.1.qlx-partial/a_02.pdf", "part 2", "");
       s.add("a/a_03.pdf", ".a.1.qlx-partial/a_03.pdf", "part 3", "");
     }},
    {"split set over older parts",
     [](Scene& s) {
       // No folder to create here: the parts land beside the input, one over an older file and one
       // on a free name, so undoing has to restore the first and remove the second.
       s.plan.partial_folder = s.dir.str(".a.1.qlx-partial");
       s.add("a_01.pdf", ".a.1.qlx-partial/a_01.pdf", "part 1", "old 1");
       s.add("a_02.pdf", ".a.1.qlx-partial/a_02.pdf", "part 2", "");
     }},
    {"replace, original to the Trash",
     [](Scene& s) {
       s.trash_kind = TrashKind::desktop;
       fs::create_directory(s.dir.str("Trash"));
       // The final is the input's own path. The input already holds "original" by now, so writing
       // the old bytes again changes nothing.
       s.add("a.pdf", ".a.1.qlx-partial.pdf", "new", "original");
       s.plan.replace = true;
     }},
    {"replace, original to the trash folder",
     [](Scene& s) {
       s.trash_kind = TrashKind::folder;
       s.add("a.pdf", ".a.1.qlx-partial.pdf", "new", "original");
       s.plan.replace = true;
     }},
    {"replace, original backed up",
     [](Scene& s) {
       s.trash_kind = TrashKind::failing;
       // Different bytes from "original", so the search for the kept original, which goes by
       // content, cannot mistake this older backup for it.
       s.dir.write("a.original.pdf", "older backup");
       s.add("a.pdf", ".a.1.qlx-partial.pdf", "new", "original");
       s.plan.replace = true;
     }},
    {"replace with the text over a text file of the user's, to the Trash",
     [](Scene& s) {
       s.trash_kind = TrashKind::desktop;
       fs::create_directory(s.dir.str("Trash"));
       s.add("a.pdf", ".a.1.qlx-partial.pdf", "new", "original");
       s.add("a.txt", ".a.1.qlx-partial.txt", "new text", "user's notes", true);
       s.plan.replace = true;
     }},
    {"replace with the text over a text file of the user's, backed up",
     [](Scene& s) {
       s.trash_kind = TrashKind::failing;
       s.dir.write("a.original.txt", "older backup");
       s.add("a.pdf", ".a.1.qlx-partial.pdf", "new", "original");
       s.add("a.txt", ".a.1.qlx-partial.txt", "new text", "user's notes", true);
       s.plan.replace = true;
     }},
};

// The input is written before the scene's own files, so it exists in every scene, including those
// whose outputs go elsewhere.
void make(Scene& s, const SceneCase& c) {
  if (s.input.empty()) s.input = s.dir.write("a.pdf", "original");
  c.make(s);
}

// Every file below the scene's folder holding `bytes`, as paths relative to it.
std::vector<std::string> files_holding(const Scene& s, const std::string& bytes) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(s.dir.path())) {
    // is_regular_file() follows links, so links are ruled out separately: a link to a file with
    // these bytes is not a second copy.
    if (e.is_regular_file() && !e.is_symlink() && read_file(e.path().string()) == bytes) {
      // Relative paths keep the temporary folder's own location out of the name searches that
      // callers run on the result.
      found.push_back(e.path().lexically_relative(s.dir.path()).string());
    }
  }
  return found;
}

// A set-aside copy whose removal after a successful commit failed is passed over, as every
// clean-up failure is.
bool nothing_partial_left(const Scene& s, bool committed) {
  for (const auto& e : fs::recursive_directory_iterator(s.dir.path())) {
    const std::string name = e.path().filename().string();
    if (committed && name.starts_with(".replaced.")) continue;
    // Matches anywhere in the name, so it catches partial files, partial folders, scratch folders
    // and a hidden original such as ".a.pdf.qlx-partial.original".
    if (name.find(".qlx-partial") != std::string::npos) {
      ADD_FAILURE() << "left behind: " << e.path();
      return false;
    }
  }
  return true;
}

// A file the commit replaces is at its path, or the commit went through and it is kept somewhere
// else (the Trash, a backup) than in a partial.
void expect_kept(const Scene& s, const std::string& path, const std::string& old,
                 const std::string& replacement, const std::string& label) {
  if (read_file(path) == old) return;
  EXPECT_TRUE(s.plan.replace) << label << ": a commit that does not replace changed " << path;
  EXPECT_EQ(read_file(path), replacement) << label;
  bool elsewhere = false;
  for (const auto& found : files_holding(s, old)) {
    if (found.find(".qlx-partial") == std::string::npos) elsewhere = true;
  }
  EXPECT_TRUE(elsewhere) << label << ": " << old << " is nowhere but in a partial";
}

// The original, and in a replacing commit whatever the other outputs replace.
void expect_original_kept(const Scene& s, const std::string& label) {
  expect_kept(s, s.input, "original", "new", label);
  if (!s.plan.replace) return;
  for (std::size_t i = 1; i < s.plan.entries.size(); ++i) {
    if (s.old_bytes[i].empty()) continue;
    expect_kept(s, s.plan.entries[i].final_path.string(), s.old_bytes[i], s.new_bytes[i], label);
  }
}

// Runs the commit once without faults to learn how many calls it makes, which sets the range of n
// for the tests below. The counter is created after the scene is built, so only the commit and its
// Trash are counted.
std::size_t calls_of_a_whole_commit(const SceneCase& c) {
  Scene s;
  make(s, c);
  FaultyFileSystem counting;
  auto trash = s.trash(counting);
  auto r = commit_outputs(s.plan, s.input, *trash, counting);
  EXPECT_TRUE(r) << c.what << ": " << r.error();
  return counting.calls();
}

// For each scene with N calls, runs the commit N times on new files, failing call 1, then call 2,
// up to N. The result decides what is checked: success needs the outputs in place, failure needs
// the folder as it was before.
TEST(CommitFaults, EachFailingCallLeavesTheOriginalAndNoHalfPlacedOutputs) {
  for (const auto& c : kScenes) {
    const std::size_t total = calls_of_a_whole_commit(c);
    // A count of zero would leave the loop below with nothing to run, and the test would pass
    // without checking anything.
    ASSERT_GT(total, 0u) << c.what;
    for (std::size_t n = 1; n <= total; ++n) {
      Scene s;
      make(s, c);
      FaultyFileSystem faulty;
      faulty.fail_call(n, EIO);
      auto trash = s.trash(faulty);
      auto r = commit_outputs(s.plan, s.input, *trash, faulty);
      // Calls are numbered from 1 and the log from 0. Up to the failing call the run matches the
      // counted one, so entry n - 1 exists and names the call that failed.
      const std::string label =
          std::string(c.what) + ", call " + std::to_string(n) + " (" + faulty.log()[n - 1] + ")";

      expect_original_kept(s, label);
      if (r) {
        // A failure the commit may pass over: every output is in place; an optional one that
        // could not be moved leaves its final as it was.
        for (std::size_t i = 0; i < s.plan.entries.size(); ++i) {
          const std::string now = read_file(s.plan.entries[i].final_path.string());
          // An optional output may hold either its old or its new bytes, but nothing else, such as
          // a half-written mix.
          if (s.plan.entries[i].optional && now == s.old_bytes[i]) continue;
          EXPECT_EQ(now, s.new_bytes[i]) << label;
        }
      } else {
        // All or nothing: the original at its path, every final as it was, every partial back
        // under its partial name, no set-aside copy left.
        EXPECT_EQ(read_file(s.input), "original") << label;
        for (std::size_t i = 0; i < s.plan.entries.size(); ++i) {
          const PlannedOutput& e = s.plan.entries[i];
          // In a replace, entry 0's final is the input itself, which was compared with "original"
          // just above.
          if (!s.plan.replace || i > 0) {
            EXPECT_EQ(read_file(e.final_path.string()), s.old_bytes[i]) << label;
            // Comparing bytes alone cannot tell a missing final from an empty one, so a final that
            // did not exist before must not exist now either.
            EXPECT_EQ(path_exists(e.final_path.string()), !s.old_bytes[i].empty()) << label;
          }
          EXPECT_EQ(read_file(e.partial_path.string()), s.new_bytes[i]) << label;
        }
        for (const auto& e : fs::recursive_directory_iterator(s.dir.path())) {
          EXPECT_EQ(e.path().filename().string().find(".replaced."), std::string::npos) << label;
        }
        if (s.plan.create_folder) {
          EXPECT_FALSE(path_exists(s.plan.create_folder->string())) << label;
        }
      }

      // What the engine does next either way: the attempt's partials go, the original stays.
      delete_partials(s.plan);
      // Checked a second time because deleting the partials could itself remove the last copy of
      // the original.
      expect_original_kept(s, label + ", after deleting the partials");
      EXPECT_TRUE(nothing_partial_left(s, r.ok())) << label;
      // Stricter than the check above, which would also accept a replaced input with the original
      // kept elsewhere. After a failed commit it must be at its own path.
      if (!r) {
        EXPECT_EQ(read_file(s.input), "original") << label;
      }
    }
  }
}

TEST(CommitFaults, ACrashAfterAnyCallLosesNothingThatRecoveryCannotPutBack) {
  for (const auto& c : kScenes) {
    const std::size_t total = calls_of_a_whole_commit(c);
    for (std::size_t n = 0; n <= total; ++n) {
      Scene s;
      make(s, c);
      FaultyFileSystem crashing;
      crashing.stop_after(n);
      auto trash = s.trash(crashing);
      (void)commit_outputs(s.plan, s.input, *trash, crashing);
      const std::string label = std::string(c.what) + ", crash after call " + std::to_string(n);

      // The original's bytes are at its path or under its hidden name, never nowhere.
      const std::string hidden = hidden_original_path(s.input);
      const bool at_path = read_file(s.input) == "original";
      const bool hidden_whole = read_file(hidden) == "original";
      if (!at_path && !hidden_whole) expect_kept(s, s.input, "original", "new", label);
      for (std::size_t i = 1; s.plan.replace && i < s.plan.entries.size(); ++i) {
        const std::string path = s.plan.entries[i].final_path.string();
        if (s.old_bytes[i].empty() || read_file(hidden_original_path(path)) == s.old_bytes[i]) {
          continue;
        }
        expect_kept(s, path, s.old_bytes[i], s.new_bytes[i], label);
      }

      // The next start: the queue file listed this job's partials while its worker ran.
      remove_in_flight_partials(InFlightV2{7, partial_paths(s.plan)},
                                std::vector<fs::path>{s.input});
      expect_original_kept(s, label + ", after recovery");
      EXPECT_FALSE(path_exists(hidden)) << label;
      for (const auto& path : partial_paths(s.plan)) {
        EXPECT_FALSE(path_exists(path.string())) << label << ": " << path;
      }
    }
  }
}

// What a partial path may hold when its job's partials are deleted.
enum class Planted { file, folder, link_to_file, link_to_folder, dangling_link, nothing };

// `path` must lie below `dir`, since the file and folder cases turn it into a name relative to
// that folder.
void plant(const TempDir& dir, const std::string& path, Planted what) {
  switch (what) {
    case Planted::file:
      dir.write(fs::path(path).lexically_relative(dir.path()).string(), "half written");
      break;
    case Planted::folder:
      // A folder within a folder, so that removing it takes a recursive delete.
      dir.write(fs::path(path).lexically_relative(dir.path()).string() + "/inner/page.png");
      break;
    case Planted::link_to_file:
      fs::create_symlink(dir.str("precious/keep.pdf"), path);
      break;
    case Planted::link_to_folder:
      fs::create_directory_symlink(dir.str("precious"), path);
      break;
    case Planted::dangling_link:
      fs::create_symlink(dir.str("nowhere"), path);
      break;
    case Planted::nothing:
      break;
  }
}

// Tries all 36 pairs of what lies at the partial paths and what lies at the hidden original's
// path. The links lead to a "precious" folder that must survive with its contents.
TEST(DeletePartials, RemovesWhatIsThereAndNeverFollowsALink) {
  const Planted kinds[] = {Planted::file,           Planted::folder,        Planted::link_to_file,
                           Planted::link_to_folder, Planted::dangling_link, Planted::nothing};
  for (const Planted at_partial : kinds) {
    for (const Planted at_hidden : kinds) {
      TempDir dir;
      dir.write("precious/keep.pdf", "precious");
      // The replacement already occupies the original's path, so whatever is planted under the
      // hidden name must not be moved over it.
      const std::string input = dir.write("a.pdf", "new output");
      OutputPlan plan;
      plan.entries.push_back(PlannedOutput{input, dir.str(".a.1.qlx-partial.pdf"), false});
      plan.entries.push_back(
          PlannedOutput{dir.str("a.txt"), dir.str(".a.1.qlx-partial.txt"), true});
      plan.scratch = dir.str("scratch.qlx-partial");
      plan.replace = true;
      plant(dir, plan.entries[0].partial_path.string(), at_partial);
      plant(dir, plan.entries[1].partial_path.string(), at_partial);
      plant(dir, *plan.scratch, at_partial);
      plant(dir, hidden_original_path(input), at_hidden);
      const std::string label = "partial kind " + std::to_string(static_cast<int>(at_partial)) +
                                ", hidden kind " + std::to_string(static_cast<int>(at_hidden));

      delete_partials(plan);
      for (const auto& path : partial_paths(plan)) {
        EXPECT_FALSE(path_exists(path.string())) << label << ": " << path;
      }
      EXPECT_EQ(read_file(dir.str("precious/keep.pdf")), "precious") << label;
      EXPECT_EQ(read_file(input), "new output") << label;
    }
  }
}

TEST(DeletePartials, AHiddenOriginalComesBackOnlyToAnEmptyPath) {
  for (const bool original_there : {false, true}) {
    TempDir dir;
    const std::string input = dir.str("a.pdf");
    if (original_there) dir.write("a.pdf", "replacement");
    // The hidden name is spelled out instead of taken from hidden_original_path(), so this test
    // also fixes its form: for "a.pdf" it is ".a.pdf.qlx-partial.original".
    dir.write(".a.pdf.qlx-partial.original", "original");
    OutputPlan plan;
    plan.entries.push_back(PlannedOutput{input, dir.str(".a.1.qlx-partial.pdf"), false});
    plan.replace = true;
    delete_partials(plan);
    EXPECT_EQ(read_file(input), original_there ? "replacement" : "original");
    EXPECT_FALSE(path_exists(dir.str(".a.pdf.qlx-partial.original")));
  }
}

TEST(DeletePartials, EachFailingCallLeavesTheRestDeletedAndTheOriginalKept) {
  // Builds the state of an interrupted replace: the original only under its hidden name, nothing
  // at a.pdf, and two partials and a scratch folder to delete. The plan's paths point into `dir`,
  // which must stay alive while the plan is used.
  const auto scene = [](TempDir& dir) {
    OutputPlan plan;
    const std::string input = dir.str("a.pdf");
    plan.entries.push_back(PlannedOutput{input, dir.write(".a.1.qlx-partial.pdf", "half"), false});
    plan.entries.push_back(
        PlannedOutput{dir.str("a.txt"), dir.write(".a.1.qlx-partial.txt", "half"), true});
    plan.scratch = dir.str("scratch.qlx-partial");
    dir.write("scratch.qlx-partial/page.png");
    dir.write(".a.pdf.qlx-partial.original", "original");
    plan.replace = true;
    return plan;
  };
  std::size_t total = 0;
  {
    TempDir dir;
    FaultyFileSystem counting;
    delete_partials(scene(dir), counting);
    total = counting.calls();
  }
  for (std::size_t n = 1; n <= total; ++n) {
    TempDir dir;
    const OutputPlan plan = scene(dir);
    FaultyFileSystem faulty;
    faulty.fail_call(n, EACCES);
    delete_partials(plan, faulty);
    const std::string label = "call " + std::to_string(n) + " (" + faulty.log()[n - 1] + ")";
    // Whatever failed, the original's bytes are at its path or still under its hidden name.
    const std::string hidden = hidden_original_path(dir.str("a.pdf"));
    // Either place will do, because the failing call may be the very one that moves the original
    // back.
    EXPECT_TRUE(read_file(dir.str("a.pdf")) == "original" || read_file(hidden) == "original")
        << label;
    std::size_t left = 0;
    // Each path that still exists adds one, as true converts to 1.
    for (const auto& path : partial_paths(plan)) left += path_exists(path.string());
    EXPECT_LE(left, 1u) << label;  // only the path whose call failed
  }
}

}  // namespace
}  // namespace qlx
