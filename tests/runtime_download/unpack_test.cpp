/*
 * Tests how a runtime archive is unpacked, first through the pure checks on entry names and link
 * targets, then with whole archives on disk. The disk tests share a fixture whose unpack folder
 * lies two levels below the test folder, beside a folder named `outside` where an escaping write
 * would land and be found. They make an archive, or name one that doesn't exist, unpack it into
 * `into`, and then compare the status, the exact error text or the files left behind.
 */
#include "runtime_download/unpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime_download/archive_maker.h"
#include "support/temp_dir.h"

namespace qlx::runtime_download {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::file_entry;

// A refusal is nullopt, while an empty path is a valid answer meaning the unpack folder itself.
// Single dots and doubled slashes drop out, so "./python//bin/./python3" becomes
// "python/bin/python3". A ".." step is refused even where it would stay inside, as in "python/..",
// but "..hidden/file" passes because ".." is only the start of its name.
TEST(ContainedEntryPath, RefusesAbsoluteNamesAndParentSteps) {
  struct Case {
    std::string name;
    std::optional<std::string> path;
  } cases[] = {
      {"python/bin/python3", "python/bin/python3"},
      {"./python//bin/./python3", "python/bin/python3"},
      {"./", ""},
      {".", ""},
      {"/etc/passwd", std::nullopt},
      {"../outside", std::nullopt},
      {"python/../../outside", std::nullopt},
      {"python/..", std::nullopt},
      {"..hidden/file", "..hidden/file"},
  };
  for (const auto& k : cases) EXPECT_EQ(contained_entry_path(k.name), k.path) << k.name;
}

// Targets count from the folder holding the link. "python/lib/site" lies two folders deep, so
// "../../lib/site-packages" climbs to the top and ends at "lib/site-packages". "tessdata" lies at
// the top and can't climb at all, and three steps up from "python/bin" leave the folder.
TEST(LinkTargetStaysInside, OnlyLeadingParentStepsWithinTheLinksOwnFolder) {
  struct Case {
    std::string link;
    std::string target;
    bool inside;
  } cases[] = {
      {"python/bin/python", "python3", true},
      {"python/bin/python", "./python3.11", true},
      {"python/lib/site", "../../lib/site-packages", true},
      {"tessdata", "share/tessdata", true},
      {"tessdata", "../share/tessdata", false},
      {"python/bin/python", "../../../usr/bin/python3", false},
      {"python/bin/python", "/usr/bin/python3", false},
      // "a" may itself be a link to the unpack folder, whose parent is outside.
      {"python/bin/python", "a/../../python3", false},
      {"self", "a/..", false},
      {"python/bin/python", "", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(link_target_stays_inside(k.link, k.target), k.inside) << k.link << " -> " << k.target;
  }
}

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(into);
    fs::create_directories(outside);
  }

  // Every path below the test folder that is not inside `into` (the archive itself aside).
  std::vector<std::string> written_outside() {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(outside);
         it != fs::recursive_directory_iterator(); ++it) {
      found.push_back(it->path().string());
    }
    // Catches strays next to the fixture's own three names, so a test that puts anything else in
    // the test folder must add its name here.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const auto name = entry.path().filename();
      if (name != "stage" && name != "outside" && name != "a.tar.zst") {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  testing::TempDir dir;
  // The depth matters to the cases below: "../../outside" from here is exactly `outside`, so an
  // entry that got through would hit a folder that exists.
  fs::path into = dir.path() / "stage" / "inner";
  fs::path outside = dir.path() / "outside";
  fs::path archive = dir.path() / "a.tar.zst";
};

TEST_F(UnpackTest, AnOrdinaryArchiveIsUnpackedWithItsFoldersFilesAndInnerLinks) {
  // A symlink names its target from its own folder ("python3.11"), a hard link from the top of the
  // archive ("python/bin/python3.11"). "python/bin" and "tessdata" have no folder entries, so
  // unpacking has to create them for their files.
  ASSERT_TRUE(testing::make_tar_zst(
      archive, {{ArchiveEntry::Type::folder, "./", ""},
                {ArchiveEntry::Type::folder, "./python/", ""},
                file_entry("./python/bin/python3.11", "#!interpreter"),
                {ArchiveEntry::Type::symlink, "./python/bin/python3", "python3.11"},
                {ArchiveEntry::Type::hardlink, "./python/bin/python", "python/bin/python3.11"},
                file_entry("tessdata/eng.traineddata", std::string(100'000, 'e'))}));
  ASSERT_TRUE(unpack_runtime_archive(archive, into).ok());

  std::ifstream in(into / "python/bin/python3");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "#!interpreter");
  EXPECT_TRUE(fs::is_symlink(into / "python/bin/python3"));
  // The two names are python3.11 and the hard link `python`. A copy in place of the link would
  // leave the count at 1, and the symlink doesn't add to it.
  EXPECT_EQ(fs::hard_link_count(into / "python/bin/python3.11"), 2u);
  EXPECT_EQ(fs::file_size(into / "tessdata/eng.traineddata"), 100'000u);
  EXPECT_TRUE(written_outside().empty());
}

TEST_F(UnpackTest, EntriesThatWouldLeaveTheFolderAreRefusedAndNothingIsWrittenOutside) {
  struct Case {
    std::string what;
    ArchiveEntry bad;
    std::string error;
  } cases[] = {
      {"absolute", file_entry((dir.path() / "outside/abs").string()),
       "Can't unpack the OCR engine: “" + (dir.path() / "outside/abs").string() +
           "” would be written outside the OCR engine's folder"},
      {"parent", file_entry("../../outside/up"),
       "Can't unpack the OCR engine: “../../outside/up” would be written outside the OCR "
       "engine's folder"},
      {"link out",
       {ArchiveEntry::Type::symlink, "python/escape", "../../../outside"},
       "Can't unpack the OCR engine: the link “python/escape” points outside the OCR engine's "
       "folder"},
      {"absolute link",
       {ArchiveEntry::Type::symlink, "python/escape", outside.string()},
       "Can't unpack the OCR engine: the link “python/escape” points outside the OCR engine's "
       "folder"},
      {"hard link out",
       {ArchiveEntry::Type::hardlink, "python/hard", "../../outside/secret"},
       "Can't unpack the OCR engine: the link “python/hard” points outside the OCR engine's "
       "folder"},
      {"device",
       {ArchiveEntry::Type::device, "python/null", ""},
       "Can't unpack the OCR engine: “python/null” is a device, pipe or socket, which an OCR "
       "engine never holds"},
      {"fifo",
       {ArchiveEntry::Type::fifo, "python/pipe", ""},
       "Can't unpack the OCR engine: “python/pipe” is a device, pipe or socket, which an OCR "
       "engine never holds"},
  };
  { std::ofstream(outside / "secret") << "keep"; }
  for (const auto& k : cases) {
    // Without a fresh folder, files unpacked by one case could decide the checks of the next.
    fs::remove_all(into);
    fs::create_directories(into);
    // A link that a later entry would write through is refused too, so an escaping link is the
    // last entry; the file after it shows the unpack stopped there.
    ASSERT_TRUE(testing::make_tar_zst(
        archive, {file_entry("python/bin/python3"), k.bad, file_entry("python/after")}))
        << k.what;
    auto status = unpack_runtime_archive(archive, into);
    ASSERT_FALSE(status.ok()) << k.what;
    EXPECT_EQ(status.error(), k.error) << k.what;
    EXPECT_FALSE(fs::exists(into / "python/after")) << k.what;
    // The planted `secret` must be the sole path found, which shows both that nothing was added
    // and that the file a hard link aimed at is still there.
    EXPECT_EQ(written_outside(), std::vector<std::string>{(outside / "secret").string()}) << k.what;
  }
}

TEST_F(UnpackTest, DataThatIsNotZstdIsADamagedDownload) {
  // The file keeps its .tar.zst name, so the refusal has to come from its content and not from its
  // suffix.
  ASSERT_TRUE(testing::make_tar_zst(archive, {file_entry("python/bin/python3")}, false));
  auto status = unpack_runtime_archive(archive, into);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "The download is damaged. Try again.");
}

TEST_F(UnpackTest, AMissingArchiveFailsWithTheSystemsText) {
  auto status = unpack_runtime_archive(dir.path() / "missing.tar.zst", into);
  ASSERT_FALSE(status.ok());
  // The system's message arrives without a prefix, which keeps a missing file distinct from a
  // damaged one.
  EXPECT_EQ(status.error(), "No such file or directory");
}

}  // namespace
}  // namespace qlx::runtime_download
