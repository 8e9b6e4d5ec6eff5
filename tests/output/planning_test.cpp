#include "output/planning.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_dir.h"

namespace qlx {
namespace {

// The id becomes part of the partial names, so tests that compare those pass their own; the others
// take the default.
Job job_for(const std::string& input, const std::string& base_dir, std::uint64_t id = 7) {
  Job job;
  job.id = id;
  job.input = input;
  job.base_dir = base_dir;
  return job;
}

OutputSettings output(OutputMode mode, std::string suffix, ConflictPolicy conflict,
                      std::optional<std::string> dir = std::nullopt) {
  OutputSettings s;
  s.output_mode = mode;
  s.suffix = std::move(suffix);
  s.conflict = conflict;
  // Without dir the setting keeps its default, which the tests use as "no folder chosen".
  if (dir) s.output_dir = *dir;
  return s;
}

// Turns the three possible results into one comparable string: the first final path, "skip:" with
// a bare file name, or "error:" with the message. An unexpected result thus shows up as readable
// text in the failed comparison.
std::string planned_final(const PlanOutcome& outcome) {
  if (auto* plan = std::get_if<OutputPlan>(&outcome)) return plan->entries.at(0).final_path;
  if (auto* skip = std::get_if<PlanSkip>(&outcome)) return "skip:" + file_name_of(skip->path);
  return "error:" + std::get<Error>(outcome).message;
}

TEST(PlanSingleOutput, NamesAndConflicts) {
  testing::TempDir dir;
  const std::string input = dir.write("a.pdf");
  // Three folders give three levels of conflict: the top one has no a_compressed.pdf, taken has
  // it, and two also has number 1. Renaming therefore gives the plain name, (1) and (2).
  dir.write("taken/a.pdf");
  dir.write("taken/a_compressed.pdf");
  const std::string input2 = dir.str("taken/a.pdf");
  dir.write("two/a.pdf");
  dir.write("two/a_compressed.pdf");
  dir.write("two/a_compressed (1).pdf");
  const std::string backslash = dir.write("a\\b.pdf");  // one file name on this system
  ClaimedPaths none;
  ClaimedPaths claimed;
  // This file is not on disk, so only the claim can make the name count as taken.
  claimed.add(dir.str("a_compressed.pdf"));

  const OutputSpec& compress = output_spec(ToolKey::compress);
  struct Case {
    std::string input;
    OutputSettings settings;
    const ClaimedPaths* claimed;
    std::string expected;
  } cases[] = {
      {input, output(OutputMode::suffix, "_compressed", ConflictPolicy::rename), &none,
       dir.str("a_compressed.pdf")},
      {input2, output(OutputMode::suffix, "_compressed", ConflictPolicy::rename), &none,
       dir.str("taken/a_compressed (1).pdf")},
      {dir.str("two/a.pdf"), output(OutputMode::suffix, "_compressed", ConflictPolicy::rename),
       &none, dir.str("two/a_compressed (2).pdf")},
      {input2, output(OutputMode::suffix, "_compressed", ConflictPolicy::skip), &none,
       "skip:a_compressed.pdf"},
      {input2, output(OutputMode::suffix, "_compressed", ConflictPolicy::overwrite), &none,
       dir.str("taken/a_compressed.pdf")},
      // Another running job's claimed name counts as taken, even for overwrite and skip.
      {input, output(OutputMode::suffix, "_compressed", ConflictPolicy::overwrite), &claimed,
       dir.str("a_compressed (1).pdf")},
      {input, output(OutputMode::suffix, "_compressed", ConflictPolicy::skip), &claimed,
       dir.str("a_compressed (1).pdf")},
      {input, output(OutputMode::folder, "", ConflictPolicy::rename), &none,
       "error:No output folder selected"},
      {backslash, output(OutputMode::suffix, "_compressed", ConflictPolicy::rename), &none,
       dir.str("a\\b_compressed.pdf")},
      {backslash, output(OutputMode::folder, "", ConflictPolicy::rename, dir.str("out")), &none,
       dir.str("out/a\\b.pdf")},
  };
  for (const auto& c : cases) {
    Job job = job_for(c.input, dir.str());
    // The fourth argument asks for a text sidecar, which none of these cases need.
    EXPECT_EQ(planned_final(plan_single_output(job, c.settings, compress, false, *c.claimed)),
              c.expected)
        << c.input;
  }
}

TEST(PlanSingleOutput, FolderModeKeepsTheSubFolderBelowBaseDir) {
  testing::TempDir dir;
  const std::string input = dir.write("in/x/y.pdf");
  const std::string out = dir.str("out");
  // The base folder is in, so x is the part of the path to be repeated below the output folder.
  Job job = job_for(input, dir.str("in"), 12);

  auto ocr =
      plan_single_output(job, output(OutputMode::folder, "_ocr", ConflictPolicy::rename, out),
                         output_spec(ToolKey::ocr), false, {});
  // The suffix "_ocr" is passed but not used: in another folder the output can keep the input's
  // name.
  EXPECT_EQ(planned_final(ocr), out + "/x/y.pdf");

  // The output folder is the input folder: the wanted path would be the input itself.
  auto same = plan_single_output(
      job, output(OutputMode::folder, "_ocr", ConflictPolicy::rename, dir.str("in")),
      output_spec(ToolKey::ocr), false, {});
  // Here the suffix comes back, because without it the output would land on its own input.
  EXPECT_EQ(planned_final(same), dir.str("in/x/y_ocr.pdf"));

  auto extract = std::get<OutputPlan>(
      plan_single_output(job, output(OutputMode::folder, "", ConflictPolicy::rename, out),
                         output_spec(ToolKey::extract), false, {}));
  // The extension comes from the tool's output spec, not from the input.
  EXPECT_EQ(extract.entries[0].final_path, out + "/x/y.txt");
  // A partial name is a dot, the stem, the job id, the marker and the real extension, placed in
  // the folder of the final file.
  EXPECT_EQ(extract.entries[0].partial_path, out + "/x/.y.12.qlx-partial.txt");

  // An input outside baseDir keeps only its file name.
  Job outside = job_for(input, dir.str("elsewhere"));
  EXPECT_EQ(planned_final(plan_single_output(
                outside, output(OutputMode::folder, "", ConflictPolicy::rename, out),
                output_spec(ToolKey::ocr), false, {})),
            out + "/y.pdf");
}

// The text file beside an OCR output is named by the same rule as its PDF: both take one stem.
TEST(PlanSingleOutput, TheSidecarFollowsTheConflictRuleOfItsPdf) {
  struct Case {
    const char* what;
    std::vector<std::string> existing;
    ConflictPolicy conflict;
    bool claim_text;  // another running job will write scan_ocr.txt
    std::string expected;
  } cases[] = {
      {"text taken, rename", {"scan_ocr.txt"}, ConflictPolicy::rename, false, "scan_ocr (1)"},
      {"text and first number taken",
       {"scan_ocr.txt", "scan_ocr (1).pdf"},
       ConflictPolicy::rename,
       false,
       "scan_ocr (2)"},
      {"numbered text taken",
       {"scan_ocr.pdf", "scan_ocr (1).txt"},
       ConflictPolicy::rename,
       false,
       "scan_ocr (2)"},
      {"text taken, skip", {"scan_ocr.txt"}, ConflictPolicy::skip, false, "skip:scan_ocr.txt"},
      {"pdf taken, skip", {"scan_ocr.pdf"}, ConflictPolicy::skip, false, "skip:scan_ocr.pdf"},
      {"text taken, overwrite", {"scan_ocr.txt"}, ConflictPolicy::overwrite, false, "scan_ocr"},
      {"text claimed, overwrite", {}, ConflictPolicy::overwrite, true, "scan_ocr (1)"},
      {"text claimed, skip", {}, ConflictPolicy::skip, true, "scan_ocr (1)"},
      {"nothing taken", {}, ConflictPolicy::skip, false, "scan_ocr"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string input = dir.write("scan.pdf");
    for (const auto& name : c.existing) dir.write(name);
    ClaimedPaths claimed;
    if (c.claim_text) claimed.add(dir.str("scan_ocr.txt"));
    const PlanOutcome outcome = plan_single_output(job_for(input, dir.str(), 3),
                                                   output(OutputMode::suffix, "_ocr", c.conflict),
                                                   output_spec(ToolKey::ocr), true, claimed);
    if (const auto* skip = std::get_if<PlanSkip>(&outcome)) {
      EXPECT_EQ("skip:" + file_name_of(skip->path), c.expected) << c.what;
      continue;
    }
    const auto* plan = std::get_if<OutputPlan>(&outcome);
    ASSERT_NE(plan, nullptr) << c.what;
    ASSERT_EQ(plan->entries.size(), 2u) << c.what;
    EXPECT_EQ(plan->entries[0].final_path, dir.str(c.expected + ".pdf")) << c.what;
    EXPECT_EQ(plan->entries[1].final_path, dir.str(c.expected + ".txt")) << c.what;
    EXPECT_EQ(plan->entries[1].partial_path, dir.str("." + c.expected + ".3.qlx-partial.txt"))
        << c.what;
  }
}

TEST(PlanSingleOutput, SidecarAndReplace) {
  testing::TempDir dir;
  const std::string input = dir.write("scan.pdf");
  Job job = job_for(input, dir.str(), 3);
  auto with_sidecar = std::get<OutputPlan>(
      plan_single_output(job, output(OutputMode::suffix, "_ocr", ConflictPolicy::rename),
                         output_spec(ToolKey::ocr), true, {}));
  ASSERT_EQ(with_sidecar.entries.size(), 2u);
  // The sidecar takes the stem already chosen for the PDF, suffix included, and changes only the
  // extension.
  EXPECT_EQ(with_sidecar.entries[1].final_path, dir.str("scan_ocr.txt"));
  EXPECT_EQ(with_sidecar.entries[1].partial_path, dir.str(".scan_ocr.3.qlx-partial.txt"));
  // Optional, so a commit does not fail when no text was written.
  EXPECT_TRUE(with_sidecar.entries[1].optional);
  EXPECT_FALSE(with_sidecar.replace);

  auto replaced = std::get<OutputPlan>(
      plan_single_output(job, output(OutputMode::replace, "", ConflictPolicy::rename),
                         output_spec(ToolKey::ocr), false, {}));
  // No conflict search may happen here: the input exists, and under the rename policy it would
  // otherwise push the output to a numbered name.
  EXPECT_EQ(replaced.entries[0].final_path, input);
  EXPECT_TRUE(replaced.replace);
}

TEST(PlanSingleOutput, LongInputNamesStillFit) {
  testing::TempDir dir;
  // With ".pdf" the input takes 254 bytes and is still a valid name, but the 11 bytes of
  // "_compressed" would bring it to 265.
  const std::string stem(250, 'n');
  const std::string input = dir.write(stem + ".pdf");
  // The largest 64-bit id takes 20 digits, the worst case for the partial name.
  Job job = job_for(input, dir.str(), 18446744073709551615ull);
  auto plan = std::get<OutputPlan>(
      plan_single_output(job, output(OutputMode::suffix, "_compressed", ConflictPolicy::rename),
                         output_spec(ToolKey::compress), false, {}));
  EXPECT_LE(file_name_of(plan.entries[0].partial_path).size(), kMaxFileNameBytes);
  // Only the input's stem gives way: the suffix and the extension stay.
  EXPECT_TRUE(file_name_of(plan.entries[0].final_path).ends_with("n_compressed.pdf"));

  // Replacing in place: the final name is the input's own, its partial name must fit too.
  auto in_place = std::get<OutputPlan>(
      plan_single_output(job, output(OutputMode::replace, "", ConflictPolicy::rename),
                         output_spec(ToolKey::ocr), true, {}));
  ASSERT_EQ(in_place.entries.size(), 2u);
  // The final name must stay exactly the input's, or the commit would replace a different file;
  // only the partial names may be shortened.
  EXPECT_EQ(in_place.entries[0].final_path, input);
  for (const auto& entry : in_place.entries) {
    EXPECT_LE(file_name_of(entry.partial_path).size(), kMaxFileNameBytes) << entry.partial_path;
  }
  // The stem is cut before the id, so the id and the marker survive whole.
  EXPECT_TRUE(in_place.entries[1].partial_path.string().ends_with(
      "n.18446744073709551615.qlx-partial.txt"));
}

TEST(ResolveConflict, GivesUpAfter9999Names) {
  testing::TempDir dir;
  ClaimedPaths claimed;
  claimed.add(dir.str("t.pdf"));
  // With the plain name this makes 10000 claimed names and no file on disk, so the search has to
  // stop by its own limit.
  for (int n = 1; n <= 9999; ++n) claimed.add(dir.str("t (" + std::to_string(n) + ").pdf"));
  auto r =
      resolve_conflict(dir.str("in.pdf"), dir.str("t.pdf"), ConflictPolicy::rename, "pdf", claimed);
  ASSERT_TRUE(std::holds_alternative<Error>(r));
  EXPECT_EQ(std::get<Error>(r).message, "Could not find a free output name");
}

TEST(CheckOutputSettings, StartTimeMessages) {
  testing::TempDir dir;
  // The second argument says whether the tool may replace its input. It makes no difference in
  // suffix mode, and an empty suffix passes this check.
  EXPECT_TRUE(check_output_settings(output(OutputMode::suffix, "", ConflictPolicy::rename), false));
  EXPECT_EQ(
      check_output_settings(output(OutputMode::folder, "", ConflictPolicy::rename), true).error(),
      "Choose an output folder first.");
  // A folder that was chosen but is not on disk gets its own message, with the path in it.
  EXPECT_EQ(check_output_settings(
                output(OutputMode::folder, "", ConflictPolicy::rename, dir.str("nope")), true)
                .error(),
            "Output folder does not exist: " + dir.str("nope"));
  EXPECT_EQ(
      check_output_settings(output(OutputMode::replace, "", ConflictPolicy::rename), false).error(),
      "This tool can't replace the original file.");
  // The same settings that were refused above pass once the tool allows replacing.
  EXPECT_TRUE(check_output_settings(output(OutputMode::replace, "", ConflictPolicy::rename), true));
}

TEST(DestinationFolder, FolderModeRepeatsSubFolders) {
  // These folders are not created by the test, so the results rest on the path text and the
  // settings.
  Job job = job_for("/in/x/y.pdf", "/in");
  EXPECT_EQ(
      *destination_folder(job, output(OutputMode::folder, "", ConflictPolicy::rename, "/out")),
      "/out/x");
  // An input directly in the base folder adds no sub-folder, and no trailing separator either.
  Job top = job_for("/in/y.pdf", "/in");
  EXPECT_EQ(
      *destination_folder(top, output(OutputMode::folder, "", ConflictPolicy::rename, "/out")),
      "/out");
  // Suffix mode writes beside the input, so the base folder plays no part.
  EXPECT_EQ(*destination_folder(job, output(OutputMode::suffix, "", ConflictPolicy::rename)),
            "/in/x");
  // The backslash belongs to the folder's name here and must not split it into two levels.
  Job backslash = job_for("/in/x\\y/z.pdf", "/in");
  EXPECT_EQ(*destination_folder(backslash,
                                output(OutputMode::folder, "", ConflictPolicy::rename, "/out")),
            "/out/x\\y");
  EXPECT_EQ(destination_folder(job, output(OutputMode::folder, "", ConflictPolicy::rename)).error(),
            "No output folder selected");
}

}  // namespace
}  // namespace qlx
