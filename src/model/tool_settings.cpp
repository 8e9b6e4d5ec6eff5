/*
 * Builds, converts, merges and limits the settings record of each tool. `apply_settings` runs the
 * full path: built-in defaults become a JSON object, incoming keys are laid over it, the result is
 * read back into a typed record, and normalisation pulls values into range. The variant in `part`
 * steers this, since its index selects the tool, the visited fields and the output spec. Writing,
 * streaming and reading share the same field visitors. Nothing is kept between calls; the
 * processor count comes in as an argument.
 */
#include "model/tool_settings.h"

#include <algorithm>
#include <cmath>

#include "base/unicode.h"
#include "model/settings_fields.h"
#include "platform/system.h"

namespace qlx {
namespace {

using settings_fields::name_of;

// Indexed by the numeric value of `ToolKey`, so the rows must stay in enum order, from ocr at 0 to
// extract at 4.
constexpr std::array<OutputSpec, 5> kOutputSpecs = {{
    {"_ocr", "pdf", true},         // ocr
    {"", "pdf", false},            // merge
    {"", "pdf", false},            // split
    {"_compressed", "pdf", true},  // compress
    {"", "txt", false},            // extract
}};

// The rounded square root of n, at least 1.
std::uint32_t rounded_root(std::uint32_t n) {
  // Rounds to the nearest number instead of cutting off: 6 gives 2.45 and so 2, 8 gives 2.83 and
  // so 3.
  const auto r = static_cast<std::uint32_t>(std::lround(std::sqrt(static_cast<double>(n))));
  return std::max<std::uint32_t>(1, r);
}

ToolSettings defaults_with(ToolPart part, unsigned processors) {
  ToolSettings s{std::move(part), {}, {}};
  // The part has to be in place before this line: `tool()` reads the variant index, which picks
  // the suffix row.
  s.output.suffix = std::string(output_spec(s.tool()).default_suffix);
  s.engine.parallel_files = default_parallel_files(processors);
  return s;
}

Result<Json> to_json(const ToolSettings& s) {
  Json object = Json::object();
  settings_fields::ValueSink sink(object);
  std::visit([&](const auto& part) { settings_fields::visit_part(part, sink); }, s.part);
  settings_fields::visit_output(s.output, sink);
  settings_fields::visit_engine(s.engine, sink);
  // One check after all three visits covers every text, and the partly filled object is dropped on
  // failure.
  if (!sink.ok()) return fail("settings hold text that is not UTF-8");
  return object;
}

// Each part is read on its own, so the error names the first problem of the tool part before
// any of the output part, and so on.
Result<ToolSettings> from_json(ToolSettings s, const Json& v) {
  if (!v.is_object()) return fail("settings: expected an object");
  {
    settings_fields::ReadSink sink(v);
    std::visit([&](auto& part) { settings_fields::visit_part(part, sink); }, s.part);
    // The record came in by value, so an early return discards fields already overwritten and the
    // caller's settings stay as they were.
    if (sink.error()) return *sink.error();
  }
  {
    settings_fields::ReadSink sink(v);
    settings_fields::visit_output(s.output, sink);
    if (sink.error()) return *sink.error();
  }
  {
    settings_fields::ReadSink sink(v);
    settings_fields::visit_engine(s.engine, sink);
    if (sink.error()) return *sink.error();
  }
  return s;
}

// The limits apply whatever the preset: a target of 1200 becomes 600 and 0 becomes 36 even when
// the preset is not custom.
void normalize_compress_part(CompressSettings& c) {
  c.target_dpi = std::clamp<std::uint32_t>(c.target_dpi, 36, 600);
  c.jpeg_quality = std::clamp<std::uint32_t>(c.jpeg_quality, 10, 95);
}

void normalize_split_part(SplitSettings& p) {
  p.every = std::clamp<std::uint32_t>(p.every, 1, 100000);
  // Trimming serves the emptiness test alone: a template of blanks becomes the default, while
  // blanks around other text are kept.
  if (trim_white_space(p.name_template).empty()) p.name_template = kDefaultSplitTemplate;
}

}  // namespace

const OutputSpec& output_spec(ToolKey tool) {
  return kOutputSpecs[static_cast<std::size_t>(tool)];
}

std::uint32_t default_parallel_files(unsigned processors) {
  const unsigned n = processors;
  if (n == 0) return 2;
  return rounded_root(n);
}

// Eight processors give 8 / 3 = 2 jobs, which beside the default of 3 parallel files makes 6 in
// all. An unknown count is taken as 4 and gives 4 / 2 = 2.
std::uint32_t default_jobs_per_file(unsigned processors) {
  unsigned x = processors;
  if (x == 0) x = 4;
  return std::max<std::uint32_t>(1, x / rounded_root(x));
}

std::string_view split_mode_name(SplitMode mode) {
  return name_of(mode);
}
std::string_view ocr_mode_name(OcrMode mode) {
  return name_of(mode);
}

void put_preset_field(Json& object, CompressPreset preset) {
  object["preset"] = name_of(preset);
}
void put_layout_field(Json& object, TextLayout layout) {
  object["layout"] = name_of(layout);
}
void put_page_separator_field(Json& object, PageSeparator separator) {
  object["pageSeparator"] = name_of(separator);
}
void put_line_endings_field(Json& object, LineEndings endings) {
  object["lineEndings"] = name_of(endings);
}

OcrSettings ocr_tool_defaults(unsigned processors) {
  OcrSettings o;
  o.jobs_per_file = default_jobs_per_file(processors);
  return o;
}

ToolSettings merge_settings_default(unsigned processors) {
  return defaults_with(MergeSettings{}, processors);
}
ToolSettings split_settings_default(unsigned processors) {
  return defaults_with(SplitSettings{}, processors);
}
ToolSettings compress_settings_default(unsigned processors) {
  return defaults_with(CompressSettings{}, processors);
}
ToolSettings extract_settings_default(unsigned processors) {
  return defaults_with(ExtractSettings{}, processors);
}
ToolSettings ocr_settings_default(unsigned processors) {
  return defaults_with(ocr_tool_defaults(processors), processors);
}

ToolSettings settings_default(ToolKey tool, unsigned processors) {
  switch (tool) {
    case ToolKey::ocr:
      return ocr_settings_default(processors);
    case ToolKey::merge:
      return merge_settings_default(processors);
    case ToolKey::split:
      return split_settings_default(processors);
    case ToolKey::compress:
      return compress_settings_default(processors);
    case ToolKey::extract:
      return extract_settings_default(processors);
  }
  // Reached only by a value outside the five enumerators.
  return merge_settings_default(processors);
}

// The part held by `s` decides the keys, so this and the similar writers below give what
// `settings_to_json` gives for the same record.
Result<Json> merge_settings_to_json(const ToolSettings& s) {
  return to_json(s);
}
Result<Json> split_settings_to_json(const ToolSettings& s) {
  return to_json(s);
}
Result<Json> compress_settings_to_json(const ToolSettings& s) {
  return to_json(s);
}
Result<Json> extract_settings_to_json(const ToolSettings& s) {
  return to_json(s);
}
Result<Json> ocr_settings_to_json(const ToolSettings& s) {
  return to_json(s);
}
Result<Json> settings_to_json(const ToolSettings& s) {
  return to_json(s);
}

Result<Json> output_settings_value(const OutputSettings& o) {
  Json object = Json::object();
  settings_fields::ValueSink sink(object);
  settings_fields::visit_output(o, sink);
  if (!sink.ok()) return fail("outputDir: the path is not UTF-8");
  return object;
}

void write_output_settings(JsonWriter& w, const OutputSettings& o) {
  settings_fields::StreamSink sink(w);
  settings_fields::visit_output(o, sink);
}

void write_tool_settings(JsonWriter& w, const ToolSettings& s) {
  settings_fields::StreamSink sink(w);
  w.begin_object();
  std::visit([&](const auto& part) { settings_fields::visit_part(part, sink); }, s.part);
  // Opens no object of its own, so the output keys land in the object begun above, between the
  // tool and engine keys.
  write_output_settings(w, s.output);
  settings_fields::visit_engine(s.engine, sink);
  w.end_object();
}

Result<ToolSettings> merge_settings_from_json(const Json& v, unsigned processors) {
  return from_json(merge_settings_default(processors), v);
}
Result<ToolSettings> split_settings_from_json(const Json& v, unsigned processors) {
  return from_json(split_settings_default(processors), v);
}
Result<ToolSettings> compress_settings_from_json(const Json& v, unsigned processors) {
  return from_json(compress_settings_default(processors), v);
}
Result<ToolSettings> extract_settings_from_json(const Json& v, unsigned processors) {
  return from_json(extract_settings_default(processors), v);
}
Result<ToolSettings> ocr_settings_from_json(const Json& v, unsigned processors) {
  return from_json(ocr_settings_default(processors), v);
}
Result<ToolSettings> settings_from_json(ToolKey tool, const Json& v, unsigned processors) {
  return from_json(settings_default(tool, processors), v);
}

// Leaves the defaults untouched when either value is not an object, so a null incoming value means
// plain defaults. Keys are not checked here: laying {b: 3, c: 4} over {a: 1, b: 2} gives {a: 1, b:
// 3, c: 4}, and the reader later ignores c if no part knows it.
void merge_settings_json(Json& defaults, const Json& incoming) {
  if (!incoming.is_object() || !defaults.is_object()) return;
  for (const auto& [key, value] : incoming.items()) defaults[key] = value;
}

// The mode is settled first because the last step depends on it: a refused replace turns into
// suffix mode and may then need the default suffix.
void normalize_output_settings(OutputSettings& o, const OutputSpec& spec) {
  if (o.output_mode == OutputMode::replace && !spec.can_replace) {
    o.output_mode = OutputMode::suffix;
  }
  // A separator would turn part of the file name into a folder. An OCR suffix of "/" becomes empty
  // here and "_ocr" below; for merge, whose default is empty, it stays empty.
  std::erase_if(o.suffix, [](char c) { return c == '/' || c == '\\'; });
  if (o.suffix.empty() && o.output_mode == OutputMode::suffix) {
    o.suffix = std::string(spec.default_suffix);
  }
}

void normalize_engine_settings(EngineSettings& e) {
  e.parallel_files = std::clamp<std::uint32_t>(e.parallel_files, 1, 64);
  e.max_retries = std::min<std::uint32_t>(e.max_retries, 10);
}

void normalize_ocr_settings(OcrSettings& o) {
  o.jobs_per_file = std::clamp<std::uint32_t>(o.jobs_per_file, 1, 64);
  o.optimize = std::min<std::uint8_t>(o.optimize, 3);
  if (o.output_type != "pdf" && o.output_type != "pdfa" && o.output_type != "auto") {
    o.output_type = "auto";
  }
  // Blank codes go before the emptiness test, so a list holding just " " ends as "eng". Codes that
  // stay are not trimmed.
  std::erase_if(o.languages,
                [](const std::string& code) { return trim_white_space(code).empty(); });
  if (o.languages.empty()) o.languages = {"eng"};
  normalize_redact_terms(o.redact);
  // Overrides the requested style for OCR; the extract branch of `normalize_settings` sets no
  // style.
  o.redact.style = RedactStyle::tags;
}

void normalize_split_settings(ToolSettings& s) {
  normalize_settings(s);
}

void normalize_settings(ToolSettings& s) {
  std::visit(
      [](auto& part) {
        using Part = std::decay_t<decltype(part)>;
        // Merge settings match no branch: they hold only enums and flags, with no range to limit.
        if constexpr (std::is_same_v<Part, SplitSettings>) {
          normalize_split_part(part);
        } else if constexpr (std::is_same_v<Part, CompressSettings>) {
          normalize_compress_part(part);
        } else if constexpr (std::is_same_v<Part, ExtractSettings>) {
          normalize_redact_terms(part.redact);
        } else if constexpr (std::is_same_v<Part, OcrSettings>) {
          normalize_ocr_settings(part);
        }
      },
      s.part);
  normalize_output_settings(s.output, output_spec(s.tool()));
  normalize_engine_settings(s.engine);
}

Result<ToolSettings> read_incoming_settings(ToolKey tool, const Json& incoming,
                                            unsigned processors) {
  // The built-in defaults, not the current settings: a key the incoming object leaves out
  // returns to its default.
  auto merged = settings_to_json(settings_default(tool, processors));
  if (!merged) return fail("Invalid settings: " + merged.error());
  merge_settings_json(*merged, incoming);
  auto read = settings_from_json(tool, *merged, processors);
  if (!read) return fail("Invalid settings: " + read.error());
  return read;
}

Result<ToolSettings> apply_settings(ToolKey tool, const Json& incoming, SettingsOccasion occasion,
                                    unsigned processors) {
  auto read = read_incoming_settings(tool, incoming, processors);
  if (!read && occasion == SettingsOccasion::set_settings) return read;
  // At start-up one unreadable key costs the whole incoming value: a good suffix beside it is lost
  // too, and all settings return to their defaults.
  ToolSettings s = read ? std::move(*read) : settings_default(tool, processors);
  // Runs on defaults as well, and limits numbers instead of refusing them: 500 parallel files
  // become 64.
  normalize_settings(s);
  return s;
}

}  // namespace qlx
