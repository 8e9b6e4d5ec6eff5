/*
 * Checks how the way a worker ended becomes what the app reports: a success, a skip, a failure or
 * a fatal error. The tables pair an end, made of exit code, message and extra data, with the whole
 * expected outcome, so texts and error kinds are compared too. They cover the codes shared by the
 * tools, the tables of single tools that are consulted before those, and OCR with its own
 * meanings. The last test covers the share of the progress bar given to an OCR stage.
 */
#include "runtime/worker_outcome.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qlx {
namespace {

using outcome::Failure;
using outcome::Fatal;
using outcome::Skip;
using outcome::Success;

// Put into the ends built below, so that the tables show which outcomes pass it on and which drop
// it.
const Json kExtra = Json{{"unreadPages", 2}};

// A code of nullopt stands for a worker that was ended by a signal.
WorkerEnd end_with(std::optional<std::int32_t> code, std::optional<std::string> msg = {}) {
  WorkerEnd end;
  end.msg = std::move(msg);
  end.code = code;
  end.extra = kExtra;
  return end;
}

struct Case {
  const char* name;
  WorkerEnd end;
  WorkerOutcome expected;
};

void check(const std::vector<Case>& cases,
           const std::function<WorkerOutcome(const WorkerEnd&)>& map) {
  for (const Case& c : cases) {
    // An EXPECT and not an ASSERT, so that the rows after a mismatch still run; the name tells
    // which row it was.
    EXPECT_EQ(map(c.end), c.expected) << c.name;
  }
}

TEST(OutcomeFromExit, SharedTable) {
  // For codes 2, 3 and 15 a message replaces the standard text, and an empty one counts as none.
  // Code 8, code 20 and an end without a code ignore it. A code with no meaning of its own gets
  // the number appended: 7 with "Ghostscript died" gives "Ghostscript died (exit 7)", and 1
  // without a message gives "Failed (exit 1)".
  check(
      {
          {"success passes the extra on", end_with(0), Success{kExtra, std::nullopt}},
          {"2 without msg", end_with(2, ""),
           Failure{"Invalid or unsupported PDF", false, ErrorKind::invalid_input}},
          {"2 with msg", end_with(2, "Bad xref"),
           Failure{"Bad xref", false, ErrorKind::invalid_input}},
          {"3 is fatal", end_with(3), Fatal{"A required component of the app is missing"}},
          {"3 with msg", end_with(3, "No qpdf"), Fatal{"No qpdf"}},
          {"4", end_with(4), Failure{"Could not write the output", true, ErrorKind::output_error}},
          {"8 ignores msg", end_with(8, "wrong password"),
           Failure{"Encrypted or password-protected PDF", false, ErrorKind::encrypted}},
          {"15 without msg", end_with(15), Failure{"The worker crashed", true, ErrorKind::crashed}},
          {"15 with msg", end_with(15, "boom"), Failure{"boom", true, ErrorKind::crashed}},
          {"20 uses the tool's text", end_with(20, "ignored"),
           Skip{"Digitally signed", kExtra, ErrorKind::digitally_signed}},
          {"7 after an ERROR line", end_with(7, "Ghostscript died"),
           Failure{"Ghostscript died (exit 7)", true, ErrorKind::other}},
          {"1 without msg", end_with(1), Failure{"Failed (exit 1)", true, ErrorKind::other}},
          {"21", end_with(21), Failure{"Failed (exit 21)", true, ErrorKind::other}},
          {"negative in signed decimal", end_with(-1073741819),
           Failure{"Failed (exit -1073741819)", true, ErrorKind::other}},
          {"no code: ended by a signal", end_with(std::nullopt, "last error"),
           Failure{"Worker exited unexpectedly", true, ErrorKind::crashed}},
      },
      [](const WorkerEnd& e) { return outcome_from_exit(e, kSignedText); });
}

TEST(OutcomeFromExit, ToolCodesComeFirst) {
  const auto merge = [](const WorkerEnd& e) {
    return tool_outcome_from_exit(e, kMergeExitCodes, kSignedText);
  };
  // The merge table changes the shared result in two ways: code 2 has a text about one of several
  // files, and code 8 shows the worker's message, which the shared table ignores. Code 6 is in
  // neither and ends as an ordinary failure.
  check(
      {
          {"merge 2", end_with(2), Failure{"A file is invalid", false, ErrorKind::invalid_input}},
          {"merge 8 shows msg", end_with(8, "b.pdf is locked"),
           Failure{"b.pdf is locked", false, ErrorKind::encrypted}},
          {"merge 8", end_with(8), Failure{"A file is encrypted", false, ErrorKind::encrypted}},
          {"merge 6 falls through", end_with(6),
           Failure{"Failed (exit 6)", true, ErrorKind::other}},
          {"merge without code", end_with(std::nullopt),
           Failure{"Worker exited unexpectedly", true, ErrorKind::crashed}},
      },
      merge);
  // Code 6 has no fixed meaning. It is a skip for split, compress and extract, but with a
  // different text and kind for each, so the right tool's table has to be passed.
  check(
      {
          {"split 6", end_with(6, "ignored"),
           Skip{"No bookmarks — choose another way to split", kExtra, ErrorKind::no_bookmarks}},
          {"split 2 is shared", end_with(2),
           Failure{"Invalid or unsupported PDF", false, ErrorKind::invalid_input}},
      },
      [](const WorkerEnd& e) { return tool_outcome_from_exit(e, kSplitExitCodes, kSignedText); });
  check(
      {
          {"compress 6", end_with(6),
           Skip{"Already optimized — compressing wouldn't make it smaller", kExtra,
                ErrorKind::no_savings}},
          {"compress 20", end_with(20),
           Skip{std::string(kCompressSignedText), kExtra, ErrorKind::digitally_signed}},
      },
      [](const WorkerEnd& e) {
        // The text for signed files is an argument and not part of the table; compress passes its
        // own, which is why code 20 reads differently here.
        return tool_outcome_from_exit(e, kCompressExitCodes, kCompressSignedText);
      });
  check(
      {{"extract 6", end_with(6),
        Skip{"No text layer — run Bulk OCR first", kExtra, ErrorKind::no_text}}},
      [](const WorkerEnd& e) { return tool_outcome_from_exit(e, kExtractExitCodes, kSignedText); });
}

TEST(OcrOutcome, OcrTable) {
  testing::TempDir dir;
  const std::string written = dir.write("a.qlx-partial.pdf", "%PDF-1.7");
  const std::filesystem::path missing = dir.path() / "missing.pdf";
  // The path is where the worker would have left its partial output. The table uses one where
  // nothing was written, which decides the row for code 10.
  const auto ocr = [&](const WorkerEnd& e) { return ocr_outcome_from_exit(e, missing); };
  // OCR departs from the shared table in several places: codes 1 and 9 are invalid settings, with
  // the message after a fixed beginning, 15 is an ordinary failure and not a crash, and the skips
  // for 6 and 20 carry no extra data.
  check(
      {
          {"0", end_with(0), Success{kExtra, std::nullopt}},
          {"1", end_with(1),
           Failure{"Invalid OCR settings: bad arguments", false, ErrorKind::other}},
          {"9 with msg", end_with(9, "unknown language xx"),
           Failure{"Invalid OCR settings: unknown language xx", false, ErrorKind::other}},
          {"2", end_with(2),
           Failure{"Invalid or unsupported PDF", false, ErrorKind::invalid_input}},
          {"3", end_with(3), Fatal{"A required OCR component is missing"}},
          {"4", end_with(4),
           Failure{"Output PDF failed validation", true, ErrorKind::output_error}},
          {"5", end_with(5, "disk full"), Failure{"disk full", true, ErrorKind::output_error}},
          {"6 ignores msg, carries no extra", end_with(6, "page 1 has text"),
           Skip{"Already has text (choose Skip/Redo/Force mode to process it)", std::nullopt,
                ErrorKind::already_has_text}},
          {"8", end_with(8, "x"),
           Failure{"Encrypted or password-protected PDF", false, ErrorKind::encrypted}},
          {"10 without a partial", end_with(10),
           Failure{"Can't be made into valid PDF/A — choose Auto or Plain PDF format", false,
                   ErrorKind::other}},
          {"20", end_with(20, "x"),
           Skip{"Digitally signed — turn on “Process signed PDFs” to OCR it (breaks the signature)",
                std::nullopt, ErrorKind::digitally_signed}},
          {"15 is not a crash for OCR", end_with(15),
           Failure{"OCR failed (exit 15)", true, ErrorKind::other}},
          {"7 with msg", end_with(7, "tesseract died"),
           Failure{"tesseract died (exit 7)", true, ErrorKind::other}},
          {"130", end_with(130), Failure{"OCR failed (exit 130)", true, ErrorKind::other}},
          {"-1", end_with(-1), Failure{"OCR failed (exit -1)", true, ErrorKind::other}},
          {"none", end_with(std::nullopt),
           Failure{"Worker exited unexpectedly", true, ErrorKind::crashed}},
      },
      ocr);
  // With a partial on disk the same code 10 is a success, and a note tells the user that the
  // format fell back.
  EXPECT_EQ(ocr_outcome_from_exit(end_with(10), written),
            WorkerOutcome(Success{kExtra, std::string(kPdfaFallbackNote)}));
  // A folder where the partial should be is no regular PDF to keep.
  EXPECT_TRUE(std::holds_alternative<Failure>(ocr_outcome_from_exit(end_with(10), dir.path())));
  // Nor is a link, even one to a regular file: it is not what the worker wrote.
  const auto link = dir.path() / "link.qlx-partial.pdf";
  // The link leads to the very file accepted above, so a check that follows links would wrongly
  // accept it too.
  std::filesystem::create_symlink(written, link);
  EXPECT_TRUE(std::holds_alternative<Failure>(ocr_outcome_from_exit(end_with(10), link)));
}

TEST(OcrStageBand, TableAndPassPrefixes) {
  struct Band {
    const char* stage;
    // Shares of the whole progress bar, from 0 to 1.
    double start, end;
  };
  // The final pass fills the bar from 0.55 to 0.97, so a stage's band is shrunk by this span and
  // moved up by 0.55. The first pass is scaled by 0.4 instead: OCR at 0.08 to 0.85 becomes 0.032
  // to 0.34.
  const double final_span = 0.97 - 0.55;
  // Names are matched whole: "Finding" and "Finding upright" have separate bands, and an unknown
  // name gets 0.90 to 0.99. Pass prefixes include the blank after the colon and can be nested.
  // "Final pass: First pass: Redacting" starts at 0.51 * 0.4 = 0.204 within its pass, which is
  // about 0.6357 of the bar.
  const Band bands[] = {
      {"Scanning contents", 0, 0.08},
      {"OCR", 0.08, 0.85},
      {"hOCR", 0.08, 0.85},
      {"Image processing", 0.08, 0.85},
      {"Finding", 0.40, 0.43},
      {"Finding upright", 0.43, 0.48},
      {"Finding names", 0.48, 0.51},
      {"Waiting to find names", 0.48, 0.51},
      {"Redacting", 0.51, 0.55},
      {"Grafting hOCR to PDF", 0.85, 0.90},
      {"Checking", 0.97, 0.99},
      {"ocr", 0.90, 0.99},  // letter case counts
      {"Linearizing", 0.90, 0.99},
      {"", 0.90, 0.99},
      {"First pass: OCR", 0.08 * 0.4, 0.85 * 0.4},
      {"First pass: ", 0.90 * 0.4, 0.99 * 0.4},
      {"First pass:", 0.90, 0.99},  // too short to be a prefix
      {"Final pass: OCR", 0.55 + final_span * 0.08, 0.55 + final_span * 0.85},
      {"Final pass: First pass: Redacting", 0.55 + final_span * (0.51 * 0.4),
       0.55 + final_span * (0.55 * 0.4)},
  };
  for (const Band& b : bands) {
    const auto [start, end] = ocr_stage_band(b.stage);
    EXPECT_DOUBLE_EQ(start, b.start) << b.stage;
    EXPECT_DOUBLE_EQ(end, b.end) << b.stage;
  }
  EXPECT_DOUBLE_EQ(final_span, 0.41999999999999993);
  const auto [start, end] = ocr_stage_band("Final pass: OCR");
  // Worked out by hand, so that the check does not lean on the formula in the table: 0.55 + 0.42 *
  // 0.08 = 0.5836, and below 0.55 + 0.42 * 0.85 = 0.907. The tolerance absorbs rounding.
  EXPECT_NEAR(start, 0.5836, 1e-12);
  EXPECT_NEAR(end, 0.907, 1e-12);
}

}  // namespace
}  // namespace qlx
