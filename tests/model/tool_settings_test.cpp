/*
 * Checks how saved settings for five document tools are built, read from JSON, brought into range
 * and written back. Most tests send a small JSON text through the apply and applied helpers, which
 * parse it and hand it to apply_settings, then compare the resulting ToolSettings with expected
 * values. Output goes through two forms, a JsonWriter stream and a Json value, and the tests
 * require both to carry the same content. Bad input has two outcomes that must not be confused: a
 * value of the wrong kind is refused with a message, while a readable number out of range is moved
 * to the nearest limit. The tests share constants but no changing state, so they can run in any
 * order.
 */
#include "model/tool_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"

namespace qlx {
namespace {

// Tests of rules common to the tools loop over this array, so a tool left out here would go
// unchecked by them without any failure to show it.
constexpr ToolKey kAllTools[] = {ToolKey::ocr, ToolKey::merge, ToolKey::split, ToolKey::compress,
                                 ToolKey::extract};

// Every default that depends on the processor count is built with 8 processors unless a test
// says otherwise.
// Defaults that follow the machine are given its processor count; these tests give eight.
constexpr unsigned kProcessors = 8;

// Holds no state and no set-up; it only groups the tests under one suite name.
class SettingsTest : public ::testing::Test {};

// The occasion decides what an unreadable value does: with set_settings the result is an error,
// with startup it is the defaults. Tests that leave the argument out therefore check the strict
// case.
Result<ToolSettings> apply(ToolKey tool, const std::string& json,
                           SettingsOccasion occasion = SettingsOccasion::set_settings) {
  auto v = parse_json(json);
  EXPECT_TRUE(v) << json;
  return apply_settings(tool, *v, occasion, kProcessors);
}

// For input that must be accepted. A refusal is recorded as a test failure with its message, and
// the defaults are returned so that the caller's remaining checks still have settings to look at.
// ASSERT_TRUE can't be used here, because it returns without a value.
ToolSettings applied(ToolKey tool, const std::string& json) {
  auto s = apply(tool, json);
  EXPECT_TRUE(s) << json << " -> " << (s ? "" : s.error());
  return s ? *s : settings_default(tool, kProcessors);
}

// The writer reports trouble through ok() alone, so it is checked before the text is taken;
// otherwise a failed write would show up only as a puzzling text difference.
std::string streamed(const ToolSettings& s) {
  JsonWriter w;
  write_tool_settings(w, s);
  EXPECT_TRUE(w.ok());
  return w.take();
}

// Works on the text itself, because a parsed Json object need not keep the order in which the keys
// were written. It relies on compact text, with no space before a key, and on strings without
// escaped quotes.
std::vector<std::string> top_level_keys(const std::string& text) {
  // Keys of a compact object in text order: the streaming form promises an order.
  std::vector<std::string> keys;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t end = text.find('"', i + 1);
      // At depth 1 a string after an opening brace or a comma is a key, and one after a colon is a
      // value. For {"a":"b","c":["d"]} this gives a and c: b follows a colon, and d stands at
      // depth 2.
      if (depth == 1 && (text[i - 1] == '{' || text[i - 1] == ',')) {
        keys.push_back(text.substr(i + 1, end - i - 1));
      }
      // Jumps to the closing quote so that braces inside a string don't change the depth. The
      // split template {name}_{n} is such a string.
      i = end;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return keys;
}

// Compares raw text, so a change in key order, spacing or number format fails here even when the
// content is the same. The 3 for parallelFiles follows from eight processors.
TEST_F(SettingsTest, CompressDefaultsStreamExactly) {
  EXPECT_EQ(streamed(compress_settings_default(kProcessors)),
            R"({"preset":"balanced","targetDpi":150,"jpegQuality":75,"reduceColours":true,)"
            R"("removeMetadata":false,"removeThumbnails":true,"invalidateSignatures":false,)"
            R"("outputMode":"suffix","suffix":"_compressed","outputDir":null,"conflict":"rename",)"
            R"("parallelFiles":3,"maxRetries":1,"stallTimeoutMin":15})");
}

// Each tool writes its own keys first and the seven shared ones last. Keys inside redact lie one
// level deeper, so only redact itself is listed.
TEST_F(SettingsTest, EachToolStreamsItsKeysInDeclaredOrder) {
  const std::vector<std::string> common = {"outputMode",     "suffix",        "outputDir",
                                           "conflict",       "parallelFiles", "maxRetries",
                                           "stallTimeoutMin"};
  struct Case {
    ToolKey tool;
    std::vector<std::string> part;
  } cases[] = {
      {ToolKey::merge,
       {"grouping", "leafFolders", "order", "bookmarks", "keepOutlines", "blankAfterOdd", "title"}},
      {ToolKey::split, {"mode", "every", "ranges", "template", "folderPerFile"}},
      {ToolKey::compress,
       {"preset", "targetDpi", "jpegQuality", "reduceColours", "removeMetadata", "removeThumbnails",
        "invalidateSignatures"}},
      {ToolKey::extract, {"layout", "pageSeparator", "lineEndings", "dehyphenate", "redact"}},
      {ToolKey::ocr,
       {"languages", "mode", "outputType", "optimize", "deskew", "rotatePages", "sidecar",
        "invalidateSignatures", "jobsPerFile", "redact"}},
  };
  for (const auto& c : cases) {
    auto expected = c.part;
    expected.insert(expected.end(), common.begin(), common.end());
    // No processor count is given here because only key names are compared; the numbers may differ
    // from machine to machine.
    EXPECT_EQ(top_level_keys(streamed(settings_default(c.tool))), expected)
        << tool_key_name(c.tool);
  }
}

TEST_F(SettingsTest, BothFormsHoldTheSameContentAndReadBack) {
  // One object serves all the tools, since each reads the keys it knows and ignores the others.
  // Mode is given as a position, which both split and ocr can read.
  for (ToolKey tool : kAllTools) {
    // Settings away from the defaults, so a field the value writer dropped would show.
    ToolSettings s = applied(tool, R"({"outputMode":"folder","suffix":"_x","outputDir":"/tmp/ö",)"
                                   R"("conflict":"skip","parallelFiles":7,"maxRetries":0,)"
                                   R"("stallTimeoutMin":0,"mode":2,"every":5,"template":"p{n}",)"
                                   R"("ranges":"1-3","preset":"custom","layout":"layout",)"
                                   R"("languages":["deu","eng"],"optimize":3,"sidecar":true,)"
                                   R"("redact":{"enabled":true,"terms":["Jane Roe"]},)"
                                   R"("grouping":"per_folder","title":1})");
    auto value = settings_to_json(s);
    ASSERT_TRUE(value) << value.error();
    // Compared as parsed values, not as text, so this checks content only; key order has its own
    // test.
    EXPECT_EQ(*parse_json(streamed(s)), *value) << tool_key_name(tool);
    auto back = settings_from_json(tool, *value, kProcessors);
    ASSERT_TRUE(back) << back.error();
    // A field lost on the way would come back as its default: without parallelFiles, the 7 set
    // above would return as 3. Equality also shows that settings already in range are not altered
    // by a second reading.
    EXPECT_EQ(*back, s) << tool_key_name(tool);
  }
}

TEST_F(SettingsTest, AnEmptyObjectOrANonObjectGivesTheDefaults) {
  for (ToolKey tool : kAllTools) {
    ToolSettings defaults = settings_default(tool, kProcessors);
    // What apply_settings returns has been normalised, so the defaults must go through the same
    // step before the two are compared.
    normalize_settings(defaults);
    EXPECT_EQ(applied(tool, "{}"), defaults) << tool_key_name(tool);
    // A document that is not an object counts as having no keys and is accepted even under
    // set_settings. That differs from a known key with a value of the wrong type, which is
    // refused.
    for (const char* other : {"null", "[1,2]", "\"x\"", "3", "true"}) {
      EXPECT_EQ(applied(tool, other), defaults) << other;
    }
  }
}

// Applying settings replaces them and does not patch earlier ones: apply_settings is given no
// previous settings, so whatever the JSON leaves out comes from the defaults.
TEST_F(SettingsTest, KeysLeftOutReturnToTheirDefaults) {
  ToolSettings s = applied(ToolKey::compress, R"({"parallelFiles":4})");
  ToolSettings expected = compress_settings_default(kProcessors);
  expected.engine.parallel_files = 4;
  EXPECT_EQ(s, expected);
}

// Expected values are parallel files, retries and stall minutes, with 3, 1 and 15 as the defaults
// on eight processors. Parallel files are held to 1 to 64, so 65 becomes 64, and retries to at
// most 10, so 11 becomes 10. The stall time has no such limit in these cases: both 0 and 100000
// are kept.
TEST_F(SettingsTest, EngineNumbersAreBroughtIntoRange) {
  struct Case {
    std::string json;
    EngineSettings expected;
  } cases[] = {
      {R"({"parallelFiles":0})", {1, 1, 15}},   {R"({"parallelFiles":64})", {64, 1, 15}},
      {R"({"parallelFiles":65})", {64, 1, 15}}, {R"({"parallelFiles":4294967295})", {64, 1, 15}},
      {R"({"maxRetries":11})", {3, 10, 15}},    {R"({"maxRetries":0})", {3, 0, 15}},
      {R"({"stallTimeoutMin":0})", {3, 1, 0}},  {R"({"stallTimeoutMin":100000})", {3, 1, 100000}},
  };
  for (ToolKey tool : kAllTools) {
    for (const auto& c : cases) {
      EXPECT_EQ(applied(tool, c.json).engine, c.expected) << c.json;
    }
  }
}

// Marks the border between refusing and limiting. Counts must be whole numbers that fit 32 bits:
// 4294967295 is limited elsewhere, but 4294967296, -1 and even 4.0 are refused. The optimize field
// ends at 255, so 256 is refused. Choices are read by exact, case-sensitive name or by position
// from 0, so a position past the last choice fails. A null character is refused in suffix and
// outputDir.
TEST_F(SettingsTest, WrongValuesFailWithInvalidSettings) {
  struct Case {
    ToolKey tool;
    std::string json;
    std::string named;  // the key the message must name
  } cases[] = {
      {ToolKey::merge, R"({"parallelFiles":"4"})", "parallelFiles"},
      {ToolKey::merge, R"({"parallelFiles":4.5})", "parallelFiles"},
      {ToolKey::merge, R"({"parallelFiles":4.0})", "parallelFiles"},
      {ToolKey::merge, R"({"parallelFiles":-1})", "parallelFiles"},
      {ToolKey::merge, R"({"parallelFiles":4294967296})", "parallelFiles"},
      {ToolKey::split, R"({"maxRetries":null})", "maxRetries"},
      {ToolKey::split, R"({"suffix":null})", "suffix"},
      {ToolKey::split, R"({"outputDir":5})", "outputDir"},
      {ToolKey::split, R"({"outputDir":"/out\u0000/x"})", "outputDir"},
      {ToolKey::compress, R"({"suffix":"_c\u0000"})", "suffix"},
      {ToolKey::compress, R"({"outputMode":3})", "outputMode"},
      {ToolKey::compress, R"({"outputMode":-1})", "outputMode"},
      {ToolKey::compress, R"({"outputMode":"Folder"})", "outputMode"},
      {ToolKey::compress, R"({"conflict":true})", "conflict"},
      {ToolKey::merge, R"({"grouping":2})", "grouping"},
      {ToolKey::merge, R"({"grouping":"Single"})", "grouping"},
      {ToolKey::merge, R"({"grouping":"per-folder"})", "grouping"},
      {ToolKey::merge, R"({"bookmarks":1})", "bookmarks"},
      {ToolKey::merge, R"({"bookmarks":"true"})", "bookmarks"},
      {ToolKey::split, R"({"every":-5})", "every"},
      {ToolKey::split, R"({"mode":4})", "mode"},
      {ToolKey::split, R"({"mode":"EVERY"})", "mode"},
      {ToolKey::split, R"({"template":null})", "template"},
      {ToolKey::compress, R"({"preset":4})", "preset"},
      {ToolKey::compress, R"({"preset":"BALANCED"})", "preset"},
      {ToolKey::compress, R"({"targetDpi":-1})", "targetDpi"},
      {ToolKey::extract, R"({"pageSeparator":"Formfeed"})", "pageSeparator"},
      {ToolKey::extract, R"({"pageSeparator":4})", "pageSeparator"},
      {ToolKey::extract, R"({"dehyphenate":0})", "dehyphenate"},
      {ToolKey::extract, R"({"redact":{"style":"Tags"}})", "style"},
      {ToolKey::ocr, R"({"mode":"Skip"})", "mode"},
      {ToolKey::ocr, R"({"optimize":2.0})", "optimize"},
      {ToolKey::ocr, R"({"optimize":-1})", "optimize"},
      {ToolKey::ocr, R"({"optimize":256})", "optimize"},
      {ToolKey::ocr, R"({"languages":"eng"})", "languages"},
      {ToolKey::ocr, R"({"languages":["eng",1]})", "languages"},
      {ToolKey::ocr, R"({"redact":"off"})", "redact"},
  };
  for (const auto& c : cases) {
    auto s = apply(c.tool, c.json);
    ASSERT_FALSE(s) << c.json;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(s.error().rfind("Invalid settings: ", 0), 0u) << s.error();
    // For a field inside redact, the inner key must appear in the message, as with style.
    EXPECT_NE(s.error().find(c.named), std::string::npos) << s.error();
  }
}

// The order of keys in the JSON doesn't matter. The tool's own part is read first, then output,
// then engine: mode is reported before conflict, and suffix before parallelFiles. Within one part
// byte order decides, so jpegQuality is reported although targetDpi was sent first.
TEST_F(SettingsTest, TheFirstProblemIsTheToolPartsThenByteOrderWithinAPart) {
  struct Case {
    ToolKey tool;
    std::string json;
    std::string named;
  } cases[] = {
      {ToolKey::split, R"({"conflict":9,"mode":9})", "mode"},
      {ToolKey::split, R"({"parallelFiles":-1,"suffix":null})", "suffix"},
      {ToolKey::compress, R"({"targetDpi":-1,"jpegQuality":-1})", "jpegQuality"},
      {ToolKey::merge, R"({"title":9,"bookmarks":9})", "bookmarks"},
  };
  for (const auto& c : cases) {
    auto s = apply(c.tool, c.json);
    ASSERT_FALSE(s) << c.json;
    // Stricter than finding the key somewhere in the message: it must follow the prefix directly,
    // which proves it was the first problem met.
    EXPECT_EQ(s.error().rfind(std::string("Invalid settings: ") + c.named, 0), 0u) << s.error();
  }
}

TEST_F(SettingsTest, AtStartUpAnUnreadableValueGivesTheDefaults) {
  for (ToolKey tool : kAllTools) {
    // One unreadable value discards the whole object, so the valid suffix is lost with it and no
    // half-read mixture results. Under set_settings the same kind of value is an error.
    auto s = apply(tool, R"({"parallelFiles":"4","suffix":"_mine"})", SettingsOccasion::startup);
    ASSERT_TRUE(s);
    ToolSettings defaults = settings_default(tool, kProcessors);
    normalize_settings(defaults);
    EXPECT_EQ(*s, defaults);
  }
}

// Replace mode survives only for tools whose output_spec allows it; for the others it turns into
// suffix mode. Slashes and backslashes are removed from the suffix before it is tested for being
// empty, so "/" for compress ends as "_compressed". An empty suffix is replaced by the tool's
// default in suffix mode only; folder and replace modes keep it empty. A single space is not empty
// and stays.
TEST_F(SettingsTest, OutputSettingsAreNormalisedByTheToolsSpec) {
  struct Case {
    ToolKey tool;
    std::string json;
    OutputMode mode;
    std::string suffix;
  } cases[] = {
      {ToolKey::merge, R"({"outputMode":"replace"})", OutputMode::suffix, ""},
      {ToolKey::split, R"({"outputMode":"replace"})", OutputMode::suffix, ""},
      {ToolKey::extract, R"({"outputMode":"replace"})", OutputMode::suffix, ""},
      {ToolKey::compress, R"({"outputMode":"replace"})", OutputMode::replace, "_compressed"},
      {ToolKey::ocr, R"({"outputMode":"replace"})", OutputMode::replace, "_ocr"},
      {ToolKey::ocr, R"({"outputMode":"replace","suffix":""})", OutputMode::replace, ""},
      {ToolKey::compress, R"({"outputMode":"folder","suffix":""})", OutputMode::folder, ""},
      {ToolKey::compress, R"({"suffix":"a/b\\c"})", OutputMode::suffix, "abc"},
      {ToolKey::merge, R"({"suffix":"/"})", OutputMode::suffix, ""},
      {ToolKey::compress, R"({"suffix":"/"})", OutputMode::suffix, "_compressed"},
      {ToolKey::compress, R"({"suffix":""})", OutputMode::suffix, "_compressed"},
      {ToolKey::ocr, R"({"suffix":"\\"})", OutputMode::suffix, "_ocr"},
      {ToolKey::ocr, R"({"suffix":"/","outputMode":"folder"})", OutputMode::folder, ""},
      {ToolKey::ocr, R"({"suffix":" "})", OutputMode::suffix, " "},
      {ToolKey::split, R"({"outputMode":1})", OutputMode::folder, ""},
  };
  for (const auto& c : cases) {
    const ToolSettings s = applied(c.tool, c.json);
    EXPECT_EQ(s.output.output_mode, c.mode) << tool_key_name(c.tool) << " " << c.json;
    EXPECT_EQ(s.output.suffix, c.suffix) << tool_key_name(c.tool) << " " << c.json;
  }
}

// Null and a missing key both mean no folder, while an empty string is a value that is present but
// empty. Code that tests only whether output_dir is set will treat the two differently.
TEST_F(SettingsTest, OutputDirIsAPathOrNone) {
  EXPECT_FALSE(applied(ToolKey::ocr, R"({"outputDir":null})").output.output_dir);
  EXPECT_FALSE(applied(ToolKey::ocr, "{}").output.output_dir);
  auto empty = applied(ToolKey::ocr, R"({"outputDir":""})").output.output_dir;
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(*applied(ToolKey::ocr, R"({"outputDir":"/srv/out dir"})").output.output_dir,
            "/srv/out dir");

  ToolSettings s = ocr_settings_default(kProcessors);
  // The byte 0xff can't occur in UTF-8, so this path has no JSON form. Both output forms must
  // report that instead of writing altered text.
  s.output.output_dir = "/srv/\xff";
  EXPECT_FALSE(settings_to_json(s));
  EXPECT_FALSE(output_settings_value(s.output));
  JsonWriter w;
  write_tool_settings(w, s);
  // The failure is read from the writer afterwards, which is why streamed looks at ok() first.
  EXPECT_FALSE(w.ok());
}

TEST_F(SettingsTest, UnknownKeysAreIgnoredAndNotKept) {
  // `pngquant` is no second name of `reduceColours`: it is ignored like any unknown key.
  for (const char* json : {R"({"somethingNew":[1,2],"Suffix":"_x"})", R"({"pngquant":false})",
                           R"({"pngquant":"anything"})"}) {
    for (ToolKey tool : kAllTools) {
      ToolSettings s = applied(tool, json);
      ToolSettings defaults = settings_default(tool, kProcessors);
      normalize_settings(defaults);
      // Also shows that key names are case-sensitive: had "Suffix" been taken for suffix, the
      // result would hold "_x".
      EXPECT_EQ(s, defaults) << json;
      const std::string text = streamed(s);
      EXPECT_EQ(text.find("somethingNew"), std::string::npos);
      EXPECT_EQ(text.find("pngquant"), std::string::npos);
    }
  }
}

// For counts above zero the expected figure is the square root of the processor count, rounded to
// the nearest whole number: 12 gives 3.46 and so 3, 13 gives 3.61 and so 4. Several cases sit on
// either side of such a step. A count of 0 is a case of its own and gives 2.
TEST_F(SettingsTest, DefaultParallelFilesFollowsTheProcessorCount) {
  const std::pair<unsigned, std::uint32_t> cases[] = {
      {0, 2},  {1, 1},  {2, 1},  {3, 2},  {6, 2},  {7, 3},  {8, 3},  {12, 3}, {13, 4},
      {16, 4}, {20, 4}, {21, 5}, {42, 6}, {43, 7}, {56, 7}, {57, 8}, {72, 8},
  };
  for (const auto& [processors, expected] : cases) {
    EXPECT_EQ(default_parallel_files(processors), expected) << processors;
    EXPECT_EQ(merge_settings_default(processors).engine.parallel_files, expected) << processors;
  }
}

// For counts above zero the figure is the processor count divided by the default number of
// parallel files, rounded down, so files times jobs never exceeds the processors. Eight processors
// give 3 files and 8 / 3 = 2 jobs. The result doesn't rise steadily: 2 processors give 2 jobs, but
// 3 give only 1, because the file count has gone up to 2. A count of 0 again gives 2.
TEST_F(SettingsTest, DefaultJobsPerFileFollowsTheProcessorCount) {
  const std::pair<unsigned, std::uint32_t> cases[] = {
      {0, 2}, {1, 1},  {2, 2},  {3, 1},  {4, 2},  {6, 3},
      {8, 2}, {12, 4}, {16, 4}, {24, 4}, {32, 5}, {64, 8},
  };
  for (const auto& [processors, expected] : cases) {
    EXPECT_EQ(ocr_settings_default(processors).ocr().jobs_per_file, expected) << processors;
    // A missing key takes the count given where it is read.
    EXPECT_EQ(ocr_settings_from_json(Json::object(), processors)->ocr().jobs_per_file, expected);
  }
}

TEST_F(SettingsTest, MergeSettingsReadByNameOrPosition) {
  const MergeSettings defaults = merge_settings_default(kProcessors).merge();
  // The defaults stand both in the struct's own initialisers and in the default function; this
  // keeps the two in step.
  EXPECT_EQ(defaults, MergeSettings{});
  EXPECT_EQ(merge_settings_default(kProcessors).output.suffix, "");
  EXPECT_EQ(applied(ToolKey::merge, R"({"grouping":1})").merge().grouping, Grouping::per_folder);
  const auto s = applied(ToolKey::merge, R"({"title":"output_name","order":"modified",)"
                                         R"("leafFolders":true})");
  EXPECT_EQ(s.merge().title, TitleSource::output_name);
  EXPECT_EQ(s.merge().order, MergeOrder::modified);
  EXPECT_TRUE(s.merge().leaf_folders);  // kept whatever `grouping` is
  auto value = *merge_settings_to_json(s);
  // Choices are written as names, though they may be read as positions.
  EXPECT_EQ(value["title"], "output_name");
  EXPECT_EQ(value["order"], "modified");
}

TEST_F(SettingsTest, SplitSettingsAreClampedAndTheTemplateKeptUnlessBlank) {
  // The field every is held to 1 to 100000. A template of white space alone returns to the
  // default, but any other is kept with its outer spaces, as " part {n} " shows. The literals are
  // raw, so escapes such as \t are decoded by the JSON parser, not by the compiler.
  struct Case {
    std::string json;
    std::uint32_t every;
    std::string name_template;
  } cases[] = {
      {R"({"every":0})", 1, "{name}_{n}"},
      {R"({"every":100000})", 100000, "{name}_{n}"},
      {R"({"every":100001})", 100000, "{name}_{n}"},
      {R"({"every":4294967295})", 100000, "{name}_{n}"},
      {R"({"template":"   "})", 1, "{name}_{n}"},
      {R"({"template":"\t\n"})", 1, "{name}_{n}"},
      {R"({"template":"\u3000"})", 1, "{name}_{n}"},  // ideographic space is white space too
      {R"({"template":""})", 1, "{name}_{n}"},
      {R"({"template":" part {n} "})", 1, " part {n} "},
  };
  for (const auto& c : cases) {
    const auto s = applied(ToolKey::split, c.json);
    EXPECT_EQ(s.split().every, c.every) << c.json;
    EXPECT_EQ(s.split().name_template, c.name_template) << c.json;
  }
  EXPECT_EQ(applied(ToolKey::split, R"({"mode":3})").split().mode, SplitMode::bookmarks);
  // The text of ranges is stored as sent, so accepted settings don't guarantee a range that can be
  // read.
  EXPECT_EQ(applied(ToolKey::split, R"({"ranges":"not a range"})").split().ranges, "not a range");
  EXPECT_EQ(split_mode_name(SplitMode::ranges), "ranges");
}

// Resolution is held to 36 to 600 and quality to 10 to 95. The limits apply even when the preset
// is not custom: 20 with balanced still becomes 36.
TEST_F(SettingsTest, CompressNumbersAreLimitedWhateverThePreset) {
  struct Case {
    std::string json;
    std::uint32_t dpi;
    std::uint32_t quality;
  } cases[] = {
      {R"({"targetDpi":0})", 36, 75},
      {R"({"targetDpi":35})", 36, 75},
      {R"({"targetDpi":36})", 36, 75},
      {R"({"targetDpi":600})", 600, 75},
      {R"({"targetDpi":601})", 600, 75},
      {R"({"targetDpi":100000})", 600, 75},
      {R"({"targetDpi":20,"preset":"balanced"})", 36, 75},
      {R"({"jpegQuality":0})", 150, 10},
      {R"({"jpegQuality":9})", 150, 10},
      {R"({"jpegQuality":96})", 150, 95},
      {R"({"jpegQuality":1000})", 150, 95},
  };
  for (const auto& c : cases) {
    const auto s = applied(ToolKey::compress, c.json);
    EXPECT_EQ(s.compress().target_dpi, c.dpi) << c.json;
    EXPECT_EQ(s.compress().jpeg_quality, c.quality) << c.json;
  }
  EXPECT_EQ(applied(ToolKey::compress, R"({"preset":3})").compress().preset,
            CompressPreset::custom);
  const auto s = applied(ToolKey::compress, R"({"reduceColours":false})");
  // A false value must be written out. If it were left out, reading the settings back would
  // restore the default, which is true.
  EXPECT_EQ((*compress_settings_to_json(s))["reduceColours"], false);
  Json options = Json::object();
  put_preset_field(options, CompressPreset::strong);
  EXPECT_EQ(options, Json::parse(R"({"preset":"strong"})"));
}

TEST_F(SettingsTest, ExtractSettingsResetEverythingNotSent) {
  ToolSettings s = applied(ToolKey::extract, R"({"pageSeparator":2,"lineEndings":"crlf",)"
                                             R"("redact":{"enabled":true,"style":"codes"}})");
  EXPECT_EQ(s.extract().page_separator, PageSeparator::blank);
  EXPECT_EQ(s.extract().line_endings, LineEndings::crlf) << "a saved crlf is kept";
  EXPECT_EQ(s.extract().redact.style, RedactStyle::codes);  // extract keeps the codes style

  // Nothing set in the first call carries over, including the nested redact settings, because each
  // call starts from the defaults.
  ToolSettings later = applied(ToolKey::extract, R"({"layout":"layout"})");
  EXPECT_EQ(later.extract().layout, TextLayout::layout);
  EXPECT_EQ(later.extract().redact, RedactSettings{});
  EXPECT_EQ(later.extract().page_separator, PageSeparator::formfeed);
  EXPECT_EQ(later.extract().line_endings, LineEndings::lf) << "Linux line endings by default";

  const auto terms =
      applied(ToolKey::extract, R"({"redact":{"terms":["  Jo  ","J"]}})").extract().redact.terms;
  // Terms are trimmed first, so "  Jo  " becomes "Jo"; the single letter "J" is dropped.
  EXPECT_EQ(terms, std::vector<std::string>{"Jo"});

  // The put functions each add one key to an object the caller owns, so a request can be built
  // from chosen fields without a full settings object.
  Json request = Json::object();
  put_layout_field(request, TextLayout::plain);
  put_page_separator_field(request, PageSeparator::marker);
  put_line_endings_field(request, LineEndings::crlf);
  EXPECT_EQ(request,
            Json::parse(R"({"layout":"plain","pageSeparator":"marker","lineEndings":"crlf"})"));
}

// Jobs are held to 1 to 64 and optimize to at most 3, so 255 becomes 3. An unknown outputType
// quietly becomes "auto", unlike the choices read by name, which are refused. Blank languages are
// dropped, and "eng" steps in when none is left. The remaining entries are not trimmed or merged,
// so " deu " and "deu" both stay.
TEST_F(SettingsTest, OcrSettingsAreNormalised) {
  struct Case {
    std::string json;
    std::uint32_t jobs_per_file;
    std::uint8_t optimize;
    std::string output_type;
    std::vector<std::string> languages;
  } cases[] = {
      {R"({"jobsPerFile":0})", 1, 1, "auto", {"eng"}},
      {R"({"jobsPerFile":65})", 64, 1, "auto", {"eng"}},
      {R"({"optimize":9})", 2, 3, "auto", {"eng"}},
      {R"({"optimize":255})", 2, 3, "auto", {"eng"}},
      {R"({"outputType":"PDF"})", 2, 1, "auto", {"eng"}},
      {R"({"outputType":"pdfa"})", 2, 1, "pdfa", {"eng"}},
      {R"({"outputType":"pdf"})", 2, 1, "pdf", {"eng"}},
      {R"({"languages":["","   ","deu"]})", 2, 1, "auto", {"deu"}},
      {R"({"languages":[]})", 2, 1, "auto", {"eng"}},
      {R"({"languages":[" ","\t"]})", 2, 1, "auto", {"eng"}},
      {R"({"languages":[" deu ","deu","eng"]})", 2, 1, "auto", {" deu ", "deu", "eng"}},
  };
  for (const auto& c : cases) {
    const auto s = applied(ToolKey::ocr, c.json).ocr();
    EXPECT_EQ(s.jobs_per_file, c.jobs_per_file) << c.json;
    EXPECT_EQ(s.optimize, c.optimize) << c.json;
    EXPECT_EQ(s.output_type, c.output_type) << c.json;
    EXPECT_EQ(s.languages, c.languages) << c.json;
  }
  const auto r =
      applied(ToolKey::ocr, R"({"redact":{"style":"codes","matter":"00ff00ff00ff00ff"}})")
          .ocr()
          .redact;
  // The codes style is valid input but ocr turns it into tags, whereas extract keeps it; matter
  // passes through unchanged.
  EXPECT_EQ(r.style, RedactStyle::tags);
  EXPECT_EQ(r.matter, "00ff00ff00ff00ff");
  EXPECT_EQ(applied(ToolKey::ocr, R"({"mode":0})").ocr().mode, OcrMode::default_);
  EXPECT_EQ(ocr_mode_name(OcrMode::default_), "default");
}

TEST_F(SettingsTest, OcrDefaultsOnEightAndTwoProcessors) {
  auto s = ocr_settings_default(kProcessors);
  EXPECT_EQ(s.ocr().jobs_per_file, 2u);
  EXPECT_EQ(s.engine.parallel_files, 3u);
  EXPECT_EQ(s.output.suffix, "_ocr");
  EXPECT_EQ(s.ocr().languages, std::vector<std::string>{"eng"});
  // The default mode is skip, not the choice at position 0, which is default_.
  EXPECT_EQ(s.ocr().mode, OcrMode::skip);
  s = ocr_settings_default(2);
  EXPECT_EQ(s.ocr().jobs_per_file, 2u);
  EXPECT_EQ(s.engine.parallel_files, 1u);
}

// These values steer the normalising of output settings: can_replace decides whether replace mode
// is kept, and default_suffix fills an empty suffix in suffix mode. The extension carries no dot.
TEST(OutputSpecs, MatchEachTool) {
  EXPECT_EQ(output_spec(ToolKey::compress).default_suffix, "_compressed");
  EXPECT_TRUE(output_spec(ToolKey::compress).can_replace);
  EXPECT_EQ(output_spec(ToolKey::ocr).default_suffix, "_ocr");
  EXPECT_TRUE(output_spec(ToolKey::ocr).can_replace);
  EXPECT_EQ(output_spec(ToolKey::extract).extension, "txt");
  for (ToolKey tool : {ToolKey::merge, ToolKey::split}) {
    EXPECT_EQ(output_spec(tool).default_suffix, "");
    EXPECT_EQ(output_spec(tool).extension, "pdf");
    EXPECT_FALSE(output_spec(tool).can_replace);
  }
}

// The merge works on the top level only. The incoming redact object replaces the old one whole, so
// style disappears instead of being kept from the defaults, and a key not present before is added.
TEST(MergeSettingsJson, ReplacesTopLevelKeysWhole) {
  Json defaults = Json::parse(R"({"a":1,"redact":{"enabled":false,"style":"tags"}})");
  merge_settings_json(defaults, Json::parse(R"({"redact":{"enabled":true},"new":[1]})"));
  EXPECT_EQ(defaults, Json::parse(R"({"a":1,"redact":{"enabled":true},"new":[1]})"));
  // A value that is not an object changes nothing, matching the way non-object settings are
  // treated as having no keys.
  merge_settings_json(defaults, Json::array({1, 2}));
  EXPECT_EQ(defaults["a"], 1);
}

// Names must survive a round trip for each tool, since tool_key_from_str accepts only the exact
// spelling.
TEST(ToolKeys, ReadByExactName) {
  for (ToolKey tool : kAllTools) EXPECT_EQ(*tool_key_from_str(tool_key_name(tool)), tool);
  EXPECT_FALSE(tool_key_from_str("OCR"));
}

}  // namespace
}  // namespace qlx
