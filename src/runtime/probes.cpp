/*
 * Questions the OCR runtime by running its programs and reading what they print. Page counts use
 * one Python process for the whole list, with the paths as JSON on its standard input and the
 * counts as JSON on its standard output. Version probes are split into a start and a wait, and any
 * failure in either becomes a missing line instead of an error. The runtime report joins those
 * versions with the languages found in the tessdata folder, and the JSON functions turn missing
 * values into null.
 */
#include "runtime/probes.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/unicode.h"
#include "platform/process.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// Reads a JSON array of paths from standard input and prints their page counts, None for a file
// that cannot be opened. The input is read as bytes: the isolated mode (-I) ignores PYTHONUTF8,
// so a text stream would decode the paths in the locale's encoding.
constexpr const char* kPageCountProgram = R"(
import json, sys
import pikepdf
counts = []
for p in json.load(sys.stdin.buffer):
    try:
        with pikepdf.open(p) as pdf:
            counts.append(len(pdf.pages))
    except Exception:
        counts.append(None)
print(json.dumps(counts))
)";

Result<platform::Child> start_probe(const WorkerConfig& config, const fs::path& program,
                                    std::vector<std::string> args) {
  platform::SpawnRequest request = spawn_request_for(config, program, std::move(args));
  // A program that tries to read input meets the end of file at once instead of waiting for
  // someone to type.
  request.stdin_mode = platform::Stdio::null;
  return platform::Child::spawn(request);
}

// Takes the result of the start as it is, so a process that never started gives nullopt here and
// callers need no check of their own.
std::optional<std::string> version_line_of(Result<platform::Child> started) {
  if (!started) return std::nullopt;
  const Result<platform::CapturedRun> run = started->communicate({});
  if (!run) return std::nullopt;
  // Standard error counts only when standard output is empty, so warnings printed beside a normal
  // answer are ignored.
  const std::string text = replace_invalid_utf8(run->out.empty() ? run->err : run->out);
  if (text.empty() || run->exit_code != 0) return std::nullopt;
  // Without a line break, find gives npos and substr takes the whole text; "one\r\ntwo" gives
  // "one". The view points into `text`, so a copy is returned.
  std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(trim_white_space(line));
}

Json json_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

}  // namespace

Result<Json> page_counts(const AppRuntime& runtime, const std::vector<std::string>& paths) {
  const Result<WorkerConfig> current = runtime.get();
  if (!current) return current.take_error();
  const Result<PageCounts> counts = count_pages_with_python(*current, paths);
  if (!counts) return counts.take_error();
  Json reply = Json::array();
  // A null keeps its place in the array, so the caller can still match counts to paths by
  // position.
  for (const auto& count : *counts) reply.push_back(count ? Json(*count) : Json());
  return reply;
}

Result<PageCounts> count_pages_with_python(const WorkerConfig& config,
                                           const std::vector<std::string>& paths) {
  if (paths.empty()) return PageCounts{};
  JsonWriter input;
  input.string_list(paths);
  // JSON text has to be UTF-8, so a single path with other bytes fails the whole request before
  // any process is started.
  if (!input.ok()) return fail("page count failed: a path is not valid UTF-8");

  // Isolated mode also keeps the current folder and the user's own packages off Python's module
  // path, so a stray json.py there cannot be imported.
  platform::SpawnRequest request =
      spawn_request_for(config, config.python, {"-I", "-c", kPageCountProgram});
  request.stderr_mode = platform::Stdio::null;
  Result<platform::Child> child = platform::Child::spawn(request);
  if (!child) return child.take_error();
  const Result<platform::CapturedRun> run = child->communicate(input.text());
  if (!run) return run.take_error();

  // The exit code is not consulted: a program that dies before its print leaves empty output,
  // which is not JSON and fails here.
  const Result<Json> parsed = parse_json(run->out);
  if (!parsed) return fail("page count failed: " + parsed.error());
  if (!parsed->is_array()) return fail("page count failed: expected a JSON array");
  PageCounts counts;
  counts.reserve(parsed->size());
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const Json& element = (*parsed)[i];
    // The program prints None as null: [3, null, 12] becomes 3, none, 12, and one unreadable PDF
    // does not spoil the other counts.
    if (element.is_null()) {
      counts.emplace_back();
      continue;
    }
    const Result<std::uint32_t> count = read_u32(element, "[" + std::to_string(i) + "]");
    if (!count) return fail("page count failed: " + count.error());
    counts.emplace_back(*count);
  }
  return counts;
}

RuntimeInfo runtime_info(const AppRuntime& runtime) {
  RuntimeInfo info;
  const Result<WorkerConfig> current = runtime.get();
  // Without a usable configuration nothing is started; `ok` stays false and the languages stay
  // empty.
  if (!current) {
    info.error = current.error();
    return info;
  }
  const WorkerConfig& config = *current;
  // Both probes are started before either is waited for, so they run at the same time.
  Result<platform::Child> ocrmypdf_probe =
      start_probe(config, config.python, {"-c", "import ocrmypdf; print(ocrmypdf.__version__)"});
  Result<platform::Child> tesseract_probe =
      start_probe(config, config.root / "bin" / "tesseract", {"--version"});
  info.ocrmypdf = version_line_of(std::move(ocrmypdf_probe));
  std::optional<std::string> tesseract_line = version_line_of(std::move(tesseract_probe));

  std::vector<std::string> failed;
  if (!info.ocrmypdf) failed.emplace_back("ocrmypdf");
  if (!tesseract_line) failed.emplace_back("Tesseract");
  // Two failures read "Failed to run: ocrmypdf, Tesseract". After a single failure the version of
  // the other program is still filled in below.
  if (!failed.empty()) {
    std::string names = failed[0];
    for (std::size_t i = 1; i < failed.size(); ++i) names += ", " + failed[i];
    info.error = "Failed to run: " + names;
  }
  info.ok = failed.empty();

  if (tesseract_line) {
    // The prefix is ten characters with its space. The view points into `tesseract_line`, which
    // outlives it, and the result is copied out.
    std::string_view version = *tesseract_line;
    while (version.starts_with("tesseract ")) version.remove_prefix(10);
    info.tesseract = std::string(version);
  }
  // A folder name on Linux may hold bytes that are not UTF-8, which JSON text cannot carry.
  info.root = replace_invalid_utf8(config.root.string());
  // Read from the folder itself, so the languages are listed even when both probes failed.
  info.languages = list_tessdata_languages(config.root);
  return info;
}

Json runtime_info_json(const RuntimeInfo& info) {
  return Json{{"ok", info.ok},
              {"root", json_or_null(info.root)},
              {"error", json_or_null(info.error)},
              {"ocrmypdf", json_or_null(info.ocrmypdf)},
              {"tesseract", json_or_null(info.tesseract)},
              {"languages", info.languages},
              {"supportsSuspend", info.supports_suspend}};
}

std::optional<std::string> probe_version_line(const WorkerConfig& config, const fs::path& program,
                                              std::vector<std::string> args) {
  return version_line_of(start_probe(config, program, std::move(args)));
}

std::vector<std::string> list_tessdata_languages(const fs::path& root) {
  constexpr std::string_view kSuffix = ".traineddata";
  std::vector<std::string> names;
  // With an error code a missing folder does not throw: the loop is never entered and the list is
  // empty.
  std::error_code ec;
  for (fs::directory_iterator it(root / "tessdata", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = replace_invalid_utf8(it->path().filename().string());
    if (!name.ends_with(kSuffix)) continue;
    // The ending was checked just above, so the subtraction cannot wrap; "deu.traineddata" becomes
    // "deu".
    name.resize(name.size() - kSuffix.size());
    // Tesseract's "osd" data detects page orientation and script and is not a language to
    // recognise text in.
    if (name != "osd") names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qlx
