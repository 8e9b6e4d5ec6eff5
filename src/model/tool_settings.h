// Every tool's settings: the tool's own part, then `OutputSettings` and `EngineSettings`, one flat
// JSON object. `apply_settings` is the one way a JSON value (from the front end or a queue file)
// becomes a tool's settings: defaults, key-by-key merge, reading, normalisation and limits.
//
// Two JSON forms with the same content: the value form (`*_settings_to_json`, keys sorted) for
// merging, snapshots and events, and the streaming form (`write_tool_settings`, keys in declared
// order) for queue files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "model/redact_settings.h"
#include "model/tool.h"
#include "platform/system.h"

namespace qlx {

// --- Common parts ---------------------------------------------------------------------------

enum class OutputMode : unsigned char { suffix, folder, replace };
inline constexpr std::array<std::string_view, 3> kOutputModeNames = {"suffix", "folder", "replace"};

enum class ConflictPolicy : unsigned char { rename, overwrite, skip };
inline constexpr std::array<std::string_view, 3> kConflictPolicyNames = {"rename", "overwrite",
                                                                         "skip"};

struct OutputSettings {
  OutputMode output_mode = OutputMode::suffix;
  std::string suffix;
  std::optional<std::filesystem::path> output_dir;
  ConflictPolicy conflict = ConflictPolicy::rename;

  bool operator==(const OutputSettings&) const = default;
};

struct EngineSettings {
  std::uint32_t parallel_files = 1;      // jobs of this tool running at once, 1 to 64
  std::uint32_t max_retries = 1;         // at most 10
  std::uint32_t stall_timeout_min = 15;  // minutes without worker output; 0 turns detection off

  bool operator==(const EngineSettings&) const = default;
};

// Per-tool constants of output naming.
struct OutputSpec {
  std::string_view default_suffix;
  std::string_view extension;  // without the dot
  bool can_replace = false;
};

const OutputSpec& output_spec(ToolKey tool);

// Defaults that follow the machine take the logical processor count as `processors` (0 when the
// system cannot tell); left out, it is read from the system at each call.

// The larger of 1 and the rounded square root of the processor count; 2 when the count is 0.
std::uint32_t default_parallel_files(unsigned processors = platform::logical_processor_count());

// --- Merge ----------------------------------------------------------------------------------

enum class Grouping : unsigned char { single, per_folder };
inline constexpr std::array<std::string_view, 2> kGroupingNames = {"single", "per_folder"};

enum class MergeOrder : unsigned char { name, modified };
inline constexpr std::array<std::string_view, 2> kMergeOrderNames = {"name", "modified"};

enum class TitleSource : unsigned char { first_file, output_name };
inline constexpr std::array<std::string_view, 2> kTitleSourceNames = {"first_file", "output_name"};

struct MergeSettings {
  Grouping grouping = Grouping::single;
  bool leaf_folders = false;
  MergeOrder order = MergeOrder::name;
  bool bookmarks = true;
  bool keep_outlines = true;
  bool blank_after_odd = false;
  TitleSource title = TitleSource::first_file;

  bool operator==(const MergeSettings&) const = default;
};

// --- Split ----------------------------------------------------------------------------------

enum class SplitMode : unsigned char { every, ranges, pages, bookmarks };
inline constexpr std::array<std::string_view, 4> kSplitModeNames = {"every", "ranges", "pages",
                                                                    "bookmarks"};

inline constexpr std::string_view kDefaultSplitTemplate = "{name}_{n}";

struct SplitSettings {
  SplitMode mode = SplitMode::every;
  std::uint32_t every = 1;  // pages per part, 1 to 100000
  std::string ranges;       // page-range text, parsed only when a queue starts
  std::string name_template{kDefaultSplitTemplate};  // JSON key `template`
  bool folder_per_file = false;

  bool operator==(const SplitSettings&) const = default;
};

std::string_view split_mode_name(SplitMode mode);

// --- Compress -------------------------------------------------------------------------------

enum class CompressPreset : unsigned char { lossless, balanced, strong, custom };
inline constexpr std::array<std::string_view, 4> kCompressPresetNames = {"lossless", "balanced",
                                                                         "strong", "custom"};

struct CompressSettings {
  CompressPreset preset = CompressPreset::balanced;
  std::uint32_t target_dpi = 150;   // of the "custom" preset, 36 to 600
  std::uint32_t jpeg_quality = 75;  // of the "custom" preset, 10 to 95
  bool reduce_colours = true;
  bool remove_metadata = false;
  bool remove_thumbnails = true;
  bool invalidate_signatures = false;

  bool operator==(const CompressSettings&) const = default;
};

// Adds `preset` with the preset's name; the settings and the worker request name presets alike.
void put_preset_field(Json& object, CompressPreset preset);

// --- Extract --------------------------------------------------------------------------------

enum class TextLayout : unsigned char { plain, layout };
inline constexpr std::array<std::string_view, 2> kTextLayoutNames = {"plain", "layout"};

enum class PageSeparator : unsigned char { formfeed, marker, blank, none };
inline constexpr std::array<std::string_view, 4> kPageSeparatorNames = {"formfeed", "marker",
                                                                        "blank", "none"};

enum class LineEndings : unsigned char { lf, crlf };
inline constexpr std::array<std::string_view, 2> kLineEndingsNames = {"lf", "crlf"};

struct ExtractSettings {
  TextLayout layout = TextLayout::plain;
  PageSeparator page_separator = PageSeparator::formfeed;
  LineEndings line_endings = LineEndings::lf;  // the Linux convention; a saved crlf is kept
  bool dehyphenate = false;
  RedactSettings redact;  // the codes style is allowed

  bool operator==(const ExtractSettings&) const = default;
};

void put_layout_field(Json& object, TextLayout layout);
void put_page_separator_field(Json& object, PageSeparator separator);
void put_line_endings_field(Json& object, LineEndings endings);

// --- OCR ------------------------------------------------------------------------------------

// `default_` is the mode named "default": a file that already holds text is left alone.
enum class OcrMode : unsigned char { default_, skip, redo, force };
inline constexpr std::array<std::string_view, 4> kOcrModeNames = {"default", "skip", "redo",
                                                                  "force"};

struct OcrSettings {
  std::vector<std::string> languages{"eng"};  // at least one after normalisation
  OcrMode mode = OcrMode::skip;
  std::string output_type = "auto";  // "auto", "pdfa" or "pdf" after normalisation
  std::uint8_t optimize = 1;         // 0 off to 3 aggressive
  bool deskew = false;
  bool rotate_pages = false;
  bool sidecar = false;
  bool invalidate_signatures = false;
  std::uint32_t jobs_per_file = 1;  // threads of one file and worker slots of one job, 1 to 64
  RedactSettings redact;            // always the tags style after normalisation

  bool operator==(const OcrSettings&) const = default;
};

std::string_view ocr_mode_name(OcrMode mode);

// The processor count x (4 when it reads 0) divided by the rounded square root of x, at least 1.
std::uint32_t default_jobs_per_file(unsigned processors = platform::logical_processor_count());

// --- The whole record -----------------------------------------------------------------------

// Alternatives in the order of `ToolKey`, so the index of the held part is the tool.
using ToolPart =
    std::variant<OcrSettings, MergeSettings, SplitSettings, CompressSettings, ExtractSettings>;

struct ToolSettings {
  ToolPart part;
  OutputSettings output;
  EngineSettings engine;

  ToolKey tool() const { return static_cast<ToolKey>(part.index()); }

  // The tool's own part; asking for another tool's part is a programming error.
  OcrSettings& ocr() { return std::get<OcrSettings>(part); }
  const OcrSettings& ocr() const { return std::get<OcrSettings>(part); }
  MergeSettings& merge() { return std::get<MergeSettings>(part); }
  const MergeSettings& merge() const { return std::get<MergeSettings>(part); }
  SplitSettings& split() { return std::get<SplitSettings>(part); }
  const SplitSettings& split() const { return std::get<SplitSettings>(part); }
  CompressSettings& compress() { return std::get<CompressSettings>(part); }
  const CompressSettings& compress() const { return std::get<CompressSettings>(part); }
  ExtractSettings& extract() { return std::get<ExtractSettings>(part); }
  const ExtractSettings& extract() const { return std::get<ExtractSettings>(part); }

  bool operator==(const ToolSettings&) const = default;
};

// Defaults.
ToolSettings merge_settings_default(unsigned processors = platform::logical_processor_count());
ToolSettings split_settings_default(unsigned processors = platform::logical_processor_count());
ToolSettings compress_settings_default(unsigned processors = platform::logical_processor_count());
ToolSettings extract_settings_default(unsigned processors = platform::logical_processor_count());
ToolSettings ocr_settings_default(unsigned processors = platform::logical_processor_count());
OcrSettings ocr_tool_defaults(unsigned processors = platform::logical_processor_count());
ToolSettings settings_default(ToolKey tool,
                              unsigned processors = platform::logical_processor_count());

// Value form: one JSON object with every key of the tool. Fails only for a text or path that is
// not valid UTF-8.
Result<Json> merge_settings_to_json(const ToolSettings& s);
Result<Json> split_settings_to_json(const ToolSettings& s);
Result<Json> compress_settings_to_json(const ToolSettings& s);
Result<Json> extract_settings_to_json(const ToolSettings& s);
Result<Json> ocr_settings_to_json(const ToolSettings& s);
Result<Json> settings_to_json(const ToolSettings& s);

// The four output keys as a JSON object value.
Result<Json> output_settings_value(const OutputSettings& o);

// Streaming form: the settings object with its keys in declared order (tool part, output part,
// engine part). A text that is not valid UTF-8 makes the writer fail.
void write_tool_settings(JsonWriter& w, const ToolSettings& s);
// The four output keys, in order, inside an object being written.
void write_output_settings(JsonWriter& w, const OutputSettings& o);

// Readers: a JSON object; keys no part knows are ignored, a key the object lacks keeps its
// default. The error names the first problem: tool part first, then output, then engine keys,
// each part's keys in byte order.
Result<ToolSettings> merge_settings_from_json(
    const Json& v, unsigned processors = platform::logical_processor_count());
Result<ToolSettings> split_settings_from_json(
    const Json& v, unsigned processors = platform::logical_processor_count());
Result<ToolSettings> compress_settings_from_json(
    const Json& v, unsigned processors = platform::logical_processor_count());
Result<ToolSettings> extract_settings_from_json(
    const Json& v, unsigned processors = platform::logical_processor_count());
Result<ToolSettings> ocr_settings_from_json(
    const Json& v, unsigned processors = platform::logical_processor_count());
Result<ToolSettings> settings_from_json(ToolKey tool, const Json& v,
                                        unsigned processors = platform::logical_processor_count());

// Every top-level key of `incoming` (when it is an object) replaces or joins the same key of
// `defaults`; nested objects are replaced whole.
void merge_settings_json(Json& defaults, const Json& incoming);

// Normalisation, in place.
void normalize_output_settings(OutputSettings& o, const OutputSpec& spec);
void normalize_engine_settings(EngineSettings& e);
void normalize_split_settings(ToolSettings& s);  // the whole record, output and engine included
void normalize_ocr_settings(OcrSettings& o);     // the OCR part alone
// The tool part's rules, then the output rules with the tool's spec, then the engine limits.
void normalize_settings(ToolSettings& s);

enum class SettingsOccasion : unsigned char { set_settings, startup };

// Defaults, merge and read, without normalising: what `set_settings` does before it takes the
// engine's lock. Fails with "Invalid settings: {}".
Result<ToolSettings> read_incoming_settings(
    ToolKey tool, const Json& incoming, unsigned processors = platform::logical_processor_count());

// The whole procedure. At start-up it cannot fail: an unreadable value gives the defaults.
Result<ToolSettings> apply_settings(ToolKey tool, const Json& incoming, SettingsOccasion occasion,
                                    unsigned processors = platform::logical_processor_count());

}  // namespace qlx
