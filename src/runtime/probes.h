// Answers from the OCR engine runtime itself rather than from a job: how many pages some PDF files
// have, and whether the runtime works, which versions of its OCR components it carries and which
// OCR languages it has. Each starts short-lived processes of the runtime with the environment of
// the current configuration; none goes through a queue, the worker budget or the registry. All
// calls block until the processes have ended (there is no time limit).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime/worker_config.h"

namespace qlx {

// One element per requested path, in order: its page count, or none for a file that could not
// be opened as a PDF.
using PageCounts = std::vector<std::optional<std::uint32_t>>;

// The `page_counts` command: its JSON array reply, or the runtime's message while there is no
// usable runtime, or the text of what went wrong running the count.
Result<Json> page_counts(const AppRuntime& runtime, const std::vector<std::string>& paths);

// Runs the runtime's interpreter on the page-count program; no process for no paths.
Result<PageCounts> count_pages_with_python(const WorkerConfig& config,
                                           const std::vector<std::string>& paths);

struct RuntimeInfo {
  bool ok = false;  // a runtime is usable and both version probes succeeded
  std::optional<std::string> root;
  std::optional<std::string> error;
  std::optional<std::string> ocrmypdf;
  std::optional<std::string> tesseract;
  std::vector<std::string> languages;
  bool supports_suspend = true;
};

// The `runtime_info` command; never fails: what goes wrong shows in `ok`, `error` and the
// fields left empty.
RuntimeInfo runtime_info(const AppRuntime& runtime);

// The reply's JSON value: ok, root, error, ocrmypdf, tesseract, languages, supportsSuspend.
Json runtime_info_json(const RuntimeInfo& info);

// The first line a program printed (on standard output, else on standard error), trimmed; none
// when it could not run, printed nothing or exited with another code than 0.
std::optional<std::string> probe_version_line(const WorkerConfig& config,
                                              const std::filesystem::path& program,
                                              std::vector<std::string> args);

// The OCR languages in the runtime's "tessdata" folder, without "osd", in byte order.
std::vector<std::string> list_tessdata_languages(const std::filesystem::path& root);

}  // namespace qlx
