/*
 * Turns the way a worker ended into a success, failure, fatal or skip outcome by switching on its
 * code. The shared table serves as the fallback for tools with codes of their own, while the OCR
 * table stands alone and never consults it. No state is kept between calls, and only the OCR table
 * looks beyond its arguments, at a file on disk. A separate function maps OCR stage names to
 * fractions of the progress bar.
 */
#include "runtime/worker_outcome.h"

#include <system_error>

namespace qlx {
namespace {

using outcome::Failure;
using outcome::Fatal;
using outcome::Skip;
using outcome::Success;

// The worker's msg when it gave a non-empty one, else `fallback`.
std::string msg_else(const WorkerEnd& end, std::string_view fallback) {
  return end.msg && !end.msg->empty() ? *end.msg : std::string(fallback);
}

// Stands in for both tables when there is no code to look up. Retryable, because nothing here
// points at the file itself.
Failure unexpected_exit() {
  return {"Worker exited unexpectedly", true, ErrorKind::crashed};
}

Failure encrypted() {
  return {"Encrypted or password-protected PDF", false, ErrorKind::encrypted};
}

// Dereferences the code, so callers must rule out a missing one first, as both tables do on entry.
// The number is added to the worker's own msg too: code 7 with msg "Disk gone" gives "Disk gone
// (exit 7)".
Failure other_code(const WorkerEnd& end, std::string_view fallback) {
  return {msg_else(end, fallback) + " (exit " + std::to_string(*end.code) + ")", true,
          ErrorKind::other};
}

}  // namespace

WorkerOutcome outcome_from_exit(const WorkerEnd& end, std::string_view signed_text) {
  if (!end.code) return unexpected_exit();
  switch (*end.code) {
    case 0:
      return Success{end.extra, std::nullopt};
    case 2:
      return Failure{msg_else(end, "Invalid or unsupported PDF"), false, ErrorKind::invalid_input};
    case 3:
      return Fatal{msg_else(end, "A required component of the app is missing")};
    case 4:
      return Failure{msg_else(end, "Could not write the output"), true, ErrorKind::output_error};
    case 8:
      return encrypted();
    case 15:
      return Failure{msg_else(end, "The worker crashed"), true, ErrorKind::crashed};
    case 20:
      return Skip{std::string(signed_text), end.extra, ErrorKind::digitally_signed};
    default:
      return other_code(end, "Failed");
  }
}

WorkerOutcome tool_outcome_from_exit(const WorkerEnd& end, std::span<const ToolExitCode> own_codes,
                                     std::string_view signed_text) {
  if (end.code) {
    // Own codes come first because they may reuse shared numbers: code 8 with the merge table
    // gives "A file is encrypted", not the shared text. The first match wins.
    for (const ToolExitCode& own : own_codes) {
      if (own.code != *end.code) continue;
      if (own.skip) return Skip{std::string(own.text), end.extra, own.kind};
      return Failure{msg_else(end, own.text), false, own.kind};
    }
  }
  return outcome_from_exit(end, signed_text);
}

WorkerOutcome ocr_outcome_from_exit(const WorkerEnd& end,
                                    const std::filesystem::path& first_partial) {
  if (!end.code) return unexpected_exit();
  switch (*end.code) {
    case 0:
      return Success{end.extra, std::nullopt};
    // Bad settings would be refused again on each attempt, so these two codes are not retried.
    case 1:
    case 9:
      return Failure{"Invalid OCR settings: " + msg_else(end, "bad arguments"), false,
                     ErrorKind::other};
    case 2:
      return Failure{msg_else(end, "Invalid or unsupported PDF"), false, ErrorKind::invalid_input};
    case 3:
      return Fatal{msg_else(end, "A required OCR component is missing")};
    case 4:
      return Failure{msg_else(end, "Output PDF failed validation"), true, ErrorKind::output_error};
    case 5:
      return Failure{msg_else(end, "File access error"), true, ErrorKind::output_error};
    case 6:
      return Skip{"Already has text (choose Skip/Redo/Force mode to process it)", std::nullopt,
                  ErrorKind::already_has_text};
    case 8:
      return encrypted();
    case 10: {
      // The PDF/A step failed after a regular PDF was written: keep that one. A link there is
      // not the worker's file, so it is not taken for one.
      std::error_code ec;
      // With an error code passed, a missing or unreadable path yields a type other than regular
      // instead of an exception, so both end in the failure below.
      if (std::filesystem::symlink_status(first_partial, ec).type() ==
          std::filesystem::file_type::regular) {
        return Success{end.extra, std::string(kPdfaFallbackNote)};
      }
      return Failure{"Can't be made into valid PDF/A — choose Auto or Plain PDF format", false,
                     ErrorKind::other};
    }
    case 20:
      return Skip{
          "Digitally signed — turn on “Process signed PDFs” to OCR it (breaks the signature)",
          std::nullopt, ErrorKind::digitally_signed};
    default:
      return other_code(end, "OCR failed");
  }
}

std::pair<double, double> ocr_stage_band(std::string_view stage) {
  constexpr std::string_view kFirstPass = "First pass: ";
  constexpr std::string_view kFinalPass = "Final pass: ";
  // A pass prefix is stripped and the inner stage's band scaled into that pass's share: "First
  // pass: OCR" becomes 0.032 to 0.34. Its upper limit of about 0.40 is where "Finding" starts.
  if (stage.starts_with(kFirstPass)) {
    const auto [start, end] = ocr_stage_band(stage.substr(kFirstPass.size()));
    return {start * 0.4, end * 0.4};
  }
  if (stage.starts_with(kFinalPass)) {
    // The final pass runs from the end of "Redacting" (0.55) to the start of "Checking" (0.97):
    // "Final pass: OCR" becomes about 0.584 to 0.907.
    const double span = 0.97 - 0.55;
    const auto [start, end] = ocr_stage_band(stage.substr(kFinalPass.size()));
    return {0.55 + span * start, 0.55 + span * end};
  }
  if (stage == "Scanning contents") return {0, 0.08};
  if (stage == "OCR" || stage == "hOCR" || stage == "Image processing") return {0.08, 0.85};
  if (stage == "Finding") return {0.40, 0.43};
  if (stage == "Finding upright") return {0.43, 0.48};
  if (stage == "Finding names" || stage == "Waiting to find names") return {0.48, 0.51};
  if (stage == "Redacting") return {0.51, 0.55};
  if (stage == "Grafting hOCR to PDF") return {0.85, 0.90};
  if (stage == "Checking") return {0.97, 0.99};
  // Unknown names land here, near the end of the bar; behind a prefix the same band is scaled like
  // the others.
  return {0.90, 0.99};
}

}  // namespace qlx
