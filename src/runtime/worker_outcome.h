// What a finished worker means for its job. The worker ends with a "done" line carrying a code and
// an optional message, or at least with an exit status; the codes have fixed meanings, given here
// as tables: the shared one, the codes some tools read before it, and the OCR tool's own. Also
// the part of the progress bar each OCR stage fills.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "model/job.h"

namespace qlx {

// What the worker task hands over once the process and its output streams have ended.
struct WorkerEnd {
  // The "done" line's msg, else the latest ERROR or CRITICAL log message; empty counts as none.
  std::optional<std::string> msg;
  // The "done" line's code, else the exit status; none when the worker was ended by a signal or
  // its status could not be read.
  std::optional<std::int32_t> code;
  std::optional<Json> extra;
  // Files the worker announced with "artifact" lines, in the order they came.
  std::vector<std::string> artifacts;
};

namespace outcome {
// The outputs are committed and the job is done.
struct Success {
  std::optional<Json> extra;
  // A remark for the job's message ("Saved as regular PDF ..." after a failed PDF/A conversion).
  std::optional<std::string> note;
  bool operator==(const Success&) const = default;
};
// The partial outputs are deleted; a retryable failure is queued again while attempts allow.
struct Failure {
  std::string text;
  bool retryable = false;
  ErrorKind kind = ErrorKind::other;
  bool operator==(const Failure&) const = default;
};
// A fault of the installation, not of the file: the engine records the text and pauses.
struct Fatal {
  std::string text;
  bool operator==(const Fatal&) const = default;
};
struct Skip {
  std::string text;
  std::optional<Json> extra;
  ErrorKind kind = ErrorKind::other;
  bool operator==(const Skip&) const = default;
};
}  // namespace outcome

using WorkerOutcome =
    std::variant<outcome::Success, outcome::Failure, outcome::Fatal, outcome::Skip>;

// The shared table of the merge, split, compress and extract tools. `signed_text` is the tool's
// text for a digitally signed file (code 20).
WorkerOutcome outcome_from_exit(const WorkerEnd& end, std::string_view signed_text);

inline constexpr std::string_view kSignedText = "Digitally signed";
inline constexpr std::string_view kCompressSignedText =
    "Digitally signed — turn on “Process signed PDFs” to compress it (breaks the signature)";

// A code one tool decides itself before the shared table: a failure that is never retried (its
// text used when the worker gave no msg) or a skip (its text always; the extra passed on).
struct ToolExitCode {
  std::int32_t code;
  bool skip;
  std::string_view text;
  ErrorKind kind;
};

inline constexpr ToolExitCode kMergeExitCodes[] = {
    {2, false, "A file is invalid", ErrorKind::invalid_input},
    {8, false, "A file is encrypted", ErrorKind::encrypted},
};
inline constexpr ToolExitCode kSplitExitCodes[] = {
    {6, true, "No bookmarks — choose another way to split", ErrorKind::no_bookmarks},
};
inline constexpr ToolExitCode kCompressExitCodes[] = {
    {6, true, "Already optimized — compressing wouldn't make it smaller", ErrorKind::no_savings},
};
inline constexpr ToolExitCode kExtractExitCodes[] = {
    {6, true, "No text layer — run Bulk OCR first", ErrorKind::no_text},
};

// The tool's own codes first (only when there is a code), then the shared table.
WorkerOutcome tool_outcome_from_exit(const WorkerEnd& end, std::span<const ToolExitCode> own_codes,
                                     std::string_view signed_text);

// The OCR tool's table. `first_partial` is the partial path of the job's first planned output:
// after a failed PDF/A conversion (code 10) an existing file there is kept as a regular PDF.
WorkerOutcome ocr_outcome_from_exit(const WorkerEnd& end,
                                    const std::filesystem::path& first_partial);

inline constexpr std::string_view kPdfaFallbackNote =
    "Saved as regular PDF (PDF/A conversion failed)";

// The part of the job's progress (start, end; 0 to 1) that an OCR stage fills. Names are
// compared exactly, letter case included.
std::pair<double, double> ocr_stage_band(std::string_view stage);

}  // namespace qlx
