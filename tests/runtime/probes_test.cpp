/*
 * Checks what the app finds out by running its runtime: page counts of PDFs, tool versions and the
 * OCR languages. The successful cases use the real test runtime and compare with PDFs made on the
 * spot or with the installed Debian packages. The failing ones put small shell scripts, or
 * nothing, where the interpreter or a tool is expected. A script is found by its path at the start
 * of a run, so a test can rewrite it between runs and keep its configuration.
 */
#include "runtime/probes.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

WorkerConfig test_runtime() {
  return build_worker_config(QLX_TEST_RUNTIME_DIR, "/nowhere");
}

// The upstream part of an installed Debian package's version ("5.3.0-2" gives "5.3.0").
std::string debian_upstream_version(const std::string& package) {
  platform::SpawnRequest request;
  request.program = "/usr/bin/dpkg-query";
  request.args = {"-W", "-f=${Version}", package};
  auto child = platform::Child::spawn(request);
  EXPECT_TRUE(child.ok());
  std::string version = child->communicate({})->out;
  // A Debian version may begin with an epoch and end with a revision: "1:5.3.0-2" loses "1:" here
  // and "-2" below. Without a hyphen rfind gives npos, and substr keeps the whole text.
  if (const auto colon = version.find(':'); colon != std::string::npos) version.erase(0, colon + 1);
  return version.substr(0, version.rfind('-'));
}

void write_script(const testing::TempDir& dir, const std::string& relative,
                  const std::string& body) {
  // The file is started directly as a program, so it needs the execute bit. Writing the same name
  // again replaces the script, which the loops over cases rely on.
  chmod(dir.write(relative, "#!/bin/sh\n" + body).c_str(), 0755);
}

TEST(PageCounts, CountsGeneratedPdfsAndGivesNullForWhatCannotBeOpened) {
  testing::TempDir dir;
  const WorkerConfig config = test_runtime();
  // The runtime's own interpreter writes the files.
  platform::SpawnRequest make = spawn_request_for(config, config.python,
                                                  {"-c", R"(
import sys, pikepdf
folder = sys.argv[1]
for n, name in ((1, "one.pdf"), (3, "three.pdf"), (7, "sieben ü €.pdf")):
    pdf = pikepdf.new()
    for _ in range(n):
        pdf.add_blank_page()
    pdf.save(folder + "/" + name)
pdf = pikepdf.new()
pdf.add_blank_page()
pdf.save(folder + "/locked.pdf", encryption=pikepdf.Encryption(owner="o", user="u"))
)",
                                                   dir.str()});
  auto maker = platform::Child::spawn(make);
  ASSERT_TRUE(maker.ok());
  auto made = maker->communicate({});
  ASSERT_TRUE(made.ok());
  ASSERT_EQ(made->exit_code, 0) << made->err;
  const std::string broken = dir.write("broken.pdf", "%PDF-1.7\nthis is not a PDF body\n");

  // A result stands at the index of its path. The counts 1, 3 and 7 differ so that a shifted entry
  // would show, and the broken, missing, encrypted and folder paths give an empty entry without
  // ending the run for the paths after them.
  const auto counts = count_pages_with_python(
      config, {dir.str("one.pdf"), broken, dir.str("three.pdf"), dir.str("missing.pdf"),
               dir.str("sieben ü €.pdf"), dir.str("locked.pdf"), dir.str()});
  ASSERT_TRUE(counts.ok()) << counts.error();
  EXPECT_EQ(*counts, (PageCounts{1, std::nullopt, 3, std::nullopt, 7, std::nullopt, std::nullopt}));

  AppRuntime runtime(config);
  const auto reply = page_counts(runtime, {broken, dir.str("three.pdf")});
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The reply is the same list as JSON, with null where a file has no count.
  EXPECT_EQ(*reply, Json::parse("[null, 3]"));
}

TEST(PageCounts, NoPathsStartNothing) {
  WorkerConfig config = test_runtime();
  // With no interpreter to start, success for the empty list shows that nothing was run. The call
  // with one path at the end is the counter-check: there the missing interpreter does make the run
  // fail.
  config.python = "/nonexistent/python3";
  const auto counts = count_pages_with_python(config, {});
  ASSERT_TRUE(counts.ok());
  EXPECT_TRUE(counts->empty());
  EXPECT_FALSE(count_pages_with_python(config, {"/a.pdf"}).ok());
}

TEST(PageCounts, FailuresOfTheRunAreTheReply) {
  testing::TempDir dir;
  WorkerConfig config = test_runtime();
  EXPECT_EQ(page_counts(AppRuntime(fail("The OCR engine is downloading.")), {"/a.pdf"}).error(),
            "The OCR engine is downloading.");

  // Nothing is at this path yet, so starting the interpreter fails. The scripts written below land
  // at the same path, so the configuration stays valid for them.
  config.python = dir.path() / "python3";
  EXPECT_EQ(count_pages_with_python(config, {"/a.pdf"}).error(), "No such file or directory");

  // An interpreter that prints something else than the counts.
  const struct {
    const char* output;
    // Compared as a prefix, because the parser's own wording follows "malformed JSON: ". In the
    // third case 4294967296 is 2^32, one more than the largest count accepted.
    const char* error;
  } cases[] = {
      {"", "page count failed: malformed JSON: "},
      {"[1, \"two\"]", "page count failed: [1]: expected a whole number, got a string"},
      {"[4294967296]", "page count failed: [0]: expected a whole number from 0 to 4294967295"},
      {"{}", "page count failed: expected a JSON array"},
      {"[1] [2]", "page count failed: malformed JSON: "},
  };
  for (const auto& c : cases) {
    // The script drains its input before it answers, so that whoever writes to it does not meet a
    // closed pipe.
    write_script(dir, "python3", std::string("cat >/dev/null; echo '") + c.output + "'\n");
    const auto counts = count_pages_with_python(config, {"/a.pdf"});
    ASSERT_FALSE(counts.ok()) << c.output;
    EXPECT_TRUE(counts.error().starts_with(c.error)) << counts.error();
  }
  // A well-formed reply counts even when the interpreter ends with code 3, and blank space around
  // the array does no harm.
  write_script(dir, "python3", "cat >/dev/null; printf ' \\n[2, null]\\n'; exit 3\n");
  EXPECT_EQ(*count_pages_with_python(config, {"/a.pdf", "/b.pdf"}), (PageCounts{2, std::nullopt}));
}

TEST(RuntimeInfo, ReportsTheRuntimesRealVersionsAndLanguages) {
  const RuntimeInfo info = runtime_info(AppRuntime(test_runtime()));
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.error, std::nullopt);
  EXPECT_EQ(info.root, fs::canonical(QLX_TEST_RUNTIME_DIR).string());
  // The expected versions are those of the packages installed on this machine, so the test needs a
  // runtime built from the same packages.
  EXPECT_EQ(info.tesseract, debian_upstream_version("tesseract-ocr"));
  EXPECT_EQ(info.ocrmypdf, debian_upstream_version("ocrmypdf"));
  EXPECT_NE(std::find(info.languages.begin(), info.languages.end(), "eng"), info.languages.end());
  EXPECT_EQ(std::find(info.languages.begin(), info.languages.end(), "osd"), info.languages.end());
  EXPECT_TRUE(std::is_sorted(info.languages.begin(), info.languages.end()));
  EXPECT_TRUE(info.supports_suspend);
}

TEST(RuntimeInfo, WithoutARuntimeTheMessageIsTheError) {
  const RuntimeInfo info = runtime_info(AppRuntime(fail("The OCR engine is downloading.")));
  // Without a runtime the unknown values are null and the languages an empty array, but
  // supportsSuspend is still true.
  EXPECT_EQ(runtime_info_json(info), Json::parse(R"({"ok": false, "root": null,
      "error": "The OCR engine is downloading.", "ocrmypdf": null, "tesseract": null,
      "languages": [], "supportsSuspend": true})"));
}

TEST(RuntimeInfo, NamesTheProbesThatFailed) {
  // A runtime with the test runtime's Python and no Tesseract.
  testing::TempDir dir;
  fs::create_directories(dir.path() / "bin");
  fs::create_directory_symlink(fs::path(QLX_TEST_RUNTIME_DIR) / "python", dir.path() / "python");
  const WorkerConfig config = build_worker_config(dir.path(), "/nowhere");
  RuntimeInfo info = runtime_info(AppRuntime(config));
  EXPECT_FALSE(info.ok);
  EXPECT_EQ(info.error, "Failed to run: Tesseract");
  EXPECT_EQ(info.tesseract, std::nullopt);
  EXPECT_EQ(info.ocrmypdf, debian_upstream_version("ocrmypdf"));
  EXPECT_TRUE(info.languages.empty());

  // This removes just the link made above; the test runtime's Python folder behind it is
  // untouched. Now both probes fail, and the message names ocrmypdf before Tesseract.
  fs::remove(dir.path() / "python");
  info = runtime_info(AppRuntime(build_worker_config(dir.path(), "/nowhere")));
  EXPECT_EQ(info.error, "Failed to run: ocrmypdf, Tesseract");
  EXPECT_EQ(info.ocrmypdf, std::nullopt);

  // The repeated name and the trailing blank must not end up in the version: "tesseract tesseract
  // 5.3.0 " gives "5.3.0".
  write_script(dir, "bin/tesseract", "echo 'tesseract tesseract 5.3.0 '\n");
  info = runtime_info(AppRuntime(build_worker_config(dir.path(), "/nowhere")));
  EXPECT_EQ(info.tesseract, "5.3.0");
  EXPECT_EQ(info.error, "Failed to run: ocrmypdf");
}

TEST(ProbeVersionLine, TakesTheFirstLineOfWhatWasPrinted) {
  testing::TempDir dir;
  const WorkerConfig config = build_worker_config(dir.path(), "/nowhere");
  const struct {
    const char* body;
    // An empty first line is a result ("\n second" gives ""), while no output at all, a nonzero
    // exit or death by a signal gives none, even if a version was printed before. Standard output
    // wins over standard error. The byte \377 is not valid UTF-8 and comes back as U+FFFD, the
    // bytes EF BF BD.
    std::optional<std::string> line;
  } cases[] = {
      {"printf '  5.3.0\\r\\nleptonica\\n'", "5.3.0"},
      {"echo 'on stderr' >&2", "on stderr"},
      {"echo out; echo err >&2", "out"},
      {"printf '\\n second'", ""},
      {"printf 'bad \\377 byte'", "bad \xEF\xBF\xBD byte"},
      {"echo 14.0.1; exit 1", std::nullopt},
      {"true", std::nullopt},
      {"kill -9 $$", std::nullopt},
  };
  for (const auto& c : cases) {
    write_script(dir, "probe", std::string(c.body) + "\n");
    EXPECT_EQ(probe_version_line(config, dir.path() / "probe", {}), c.line) << c.body;
  }
  EXPECT_EQ(probe_version_line(config, dir.path() / "absent", {}), std::nullopt);
}

TEST(TessdataLanguages, TrainedDataNamesWithoutOsdInByteOrder) {
  testing::TempDir dir;
  for (const char* name : {"eng.traineddata", "deu.traineddata", "osd.traineddata", "README",
                           "x.TRAINEDDATA", ".traineddata", "Fra.traineddata"}) {
    dir.write(std::string("tessdata/") + name);
  }
  fs::create_directories(dir.path() / "tessdata/chi_sim.traineddata");  // folders count too
  // Byte order puts the capital F of "Fra" before the small letters. The file named just
  // ".traineddata" gives the empty name, and "x.TRAINEDDATA" is left out because letter case
  // counts.
  EXPECT_EQ(list_tessdata_languages(dir.path()),
            (std::vector<std::string>{"", "Fra", "chi_sim", "deu", "eng"}));
  EXPECT_TRUE(list_tessdata_languages(dir.path() / "missing").empty());
}

}  // namespace
}  // namespace qlx
