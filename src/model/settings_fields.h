// Private to src/model: the field lists of the settings records and the three sinks that walk
// them (queue-file writer, value writer, reader). One list per record drives all three, so the
// two JSON forms always hold the same keys and values.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/unicode.h"
#include "model/redact_settings.h"
#include "model/tool_settings.h"

namespace qlx::settings_fields {

// In this group of overloads the argument is only a tag: its type picks the table and its value is
// not read. An enum used as a settings field needs an overload here, because both writers and the
// reader find its names this way.
inline std::span<const std::string_view> names_of(RedactStyle) {
  return kRedactStyleNames;
}
inline std::span<const std::string_view> names_of(RedactLevel) {
  return kRedactLevelNames;
}
inline std::span<const std::string_view> names_of(OutputMode) {
  return kOutputModeNames;
}
inline std::span<const std::string_view> names_of(ConflictPolicy) {
  return kConflictPolicyNames;
}
inline std::span<const std::string_view> names_of(Grouping) {
  return kGroupingNames;
}
inline std::span<const std::string_view> names_of(MergeOrder) {
  return kMergeOrderNames;
}
inline std::span<const std::string_view> names_of(TitleSource) {
  return kTitleSourceNames;
}
inline std::span<const std::string_view> names_of(SplitMode) {
  return kSplitModeNames;
}
inline std::span<const std::string_view> names_of(CompressPreset) {
  return kCompressPresetNames;
}
inline std::span<const std::string_view> names_of(TextLayout) {
  return kTextLayoutNames;
}
inline std::span<const std::string_view> names_of(PageSeparator) {
  return kPageSeparatorNames;
}
inline std::span<const std::string_view> names_of(LineEndings) {
  return kLineEndingsNames;
}
inline std::span<const std::string_view> names_of(OcrMode) {
  return kOcrModeNames;
}

template <class E>
std::string_view name_of(E value) {
  // The ordinal is the index, so a table must list its names in enumerator order, and `value` must
  // be a declared enumerator because nothing checks the range. `RedactLevel::partial` has ordinal
  // 1 and gives "partial".
  return names_of(value)[static_cast<std::size_t>(value)];
}

// --- Field lists, in declared order ----------------------------------------------------------

template <class R, class Sink>
void visit_redact(R& r, Sink& s) {
  // `R` is const when writing and mutable when reading, so one list serves both directions. The
  // order here is also the meaning of the array form: the value at position 1 is the style. Moving
  // or inserting a line changes how such arrays are read.
  s.field("enabled", r.enabled);
  s.field("style", r.style);
  s.field("matter", r.matter);
  s.field("terms", r.terms);
  s.field("findNames", r.find_names);
  s.field("names", r.names);
  s.field("account", r.account);
  s.field("card", r.card);
  s.field("govId", r.gov_id);
  s.field("email", r.email);
  s.field("phone", r.phone);
  s.field("dob", r.dob);
  s.field("address", r.address);
}
// Must match the number of fields visited above. `parse_redact_settings` uses it as the longest
// array it accepts, and its error text spells the number out separately.
inline constexpr std::size_t kRedactFieldCount = 13;

template <class O, class Sink>
void visit_output(O& o, Sink& s) {
  s.field("outputMode", o.output_mode);
  // `name_field` makes the reader apply the stricter rules for text in file names; both writers
  // treat it as ordinary text.
  s.name_field("suffix", o.suffix);
  s.field("outputDir", o.output_dir);
  s.field("conflict", o.conflict);
}

template <class E, class Sink>
void visit_engine(E& e, Sink& s) {
  s.field("parallelFiles", e.parallel_files);
  s.field("maxRetries", e.max_retries);
  s.field("stallTimeoutMin", e.stall_timeout_min);
}

// Chooses the field list at compile time from the record's type. Const is stripped first, so the
// const record given to a writer and the mutable one given to the reader reach the same branch.
template <class P, class Sink>
void visit_part(P& p, Sink& s) {
  using Part = std::remove_const_t<P>;
  if constexpr (std::is_same_v<Part, MergeSettings>) {
    s.field("grouping", p.grouping);
    s.field("leafFolders", p.leaf_folders);
    s.field("order", p.order);
    s.field("bookmarks", p.bookmarks);
    s.field("keepOutlines", p.keep_outlines);
    s.field("blankAfterOdd", p.blank_after_odd);
    s.field("title", p.title);
  } else if constexpr (std::is_same_v<Part, SplitSettings>) {
    s.field("mode", p.mode);
    s.field("every", p.every);
    s.field("ranges", p.ranges);
    s.field("template", p.name_template);
    s.field("folderPerFile", p.folder_per_file);
  } else if constexpr (std::is_same_v<Part, CompressSettings>) {
    s.field("preset", p.preset);
    s.field("targetDpi", p.target_dpi);
    s.field("jpegQuality", p.jpeg_quality);
    s.field("reduceColours", p.reduce_colours);
    s.field("removeMetadata", p.remove_metadata);
    s.field("removeThumbnails", p.remove_thumbnails);
    s.field("invalidateSignatures", p.invalidate_signatures);
  } else if constexpr (std::is_same_v<Part, ExtractSettings>) {
    s.field("layout", p.layout);
    s.field("pageSeparator", p.page_separator);
    s.field("lineEndings", p.line_endings);
    s.field("dehyphenate", p.dehyphenate);
    s.field("redact", p.redact);
  } else {
    // A record type with no branch of its own stops the build here instead of being taken for OCR
    // settings.
    static_assert(std::is_same_v<Part, OcrSettings>);
    s.field("languages", p.languages);
    s.field("mode", p.mode);
    s.field("outputType", p.output_type);
    s.field("optimize", p.optimize);
    s.field("deskew", p.deskew);
    s.field("rotatePages", p.rotate_pages);
    s.field("sidecar", p.sidecar);
    s.field("invalidateSignatures", p.invalidate_signatures);
    s.field("jobsPerFile", p.jobs_per_file);
    s.field("redact", p.redact);
  }
}

// --- Sinks ------------------------------------------------------------------------------------

class StreamSink {
 public:
  // The writer is held by reference and must outlive the sink. An object must already be open in
  // it, since each field adds a key and a value and nothing here opens or closes the enclosing
  // object.
  explicit StreamSink(JsonWriter& w) : w_(w) {}

  void field(std::string_view k, bool b) { w_.key(k).boolean(b); }
  void field(std::string_view k, std::uint32_t n) { w_.key(k).u64(n); }
  void field(std::string_view k, std::uint8_t n) { w_.key(k).u64(n); }
  void field(std::string_view k, const std::string& text) { w_.key(k).string(text); }
  void name_field(std::string_view k, const std::string& text) { field(k, text); }
  void field(std::string_view k, const std::vector<std::string>& list) {
    w_.key(k).string_list(list);
  }
  void field(std::string_view k, const std::optional<std::filesystem::path>& p) {
    // An absent path is written as null, not left out, so the key is present either way and the
    // reader can tell "cleared" from "not given".
    w_.key(k);
    if (p) {
      w_.string(p->native());
    } else {
      w_.null();
    }
  }
  // The key passed in is ignored because `write_redact_settings` writes `redact` itself. The field
  // lists must therefore use exactly that name, or the two JSON forms would differ.
  void field(std::string_view, const RedactSettings& r) { write_redact_settings(w_, r); }
  template <class E>
  requires std::is_enum_v<E>
  void field(std::string_view k, E value) { w_.key(k).string(name_of(value)); }

 private:
  JsonWriter& w_;
};

// Mirrors `StreamSink` overload for overload, so a field list that works with one works with the
// other. A new field type needs an overload in both and in `ReadSink`.
class ValueSink : public JsonObjectBuilder {
 public:
  using JsonObjectBuilder::JsonObjectBuilder;

  void field(std::string_view k, bool b) { put(k, Json(b)); }
  void field(std::string_view k, std::uint32_t n) { put(k, Json(n)); }
  void field(std::string_view k, std::uint8_t n) { put(k, Json(n)); }
  void field(std::string_view k, const std::string& s) { put(k, text(s)); }
  void name_field(std::string_view k, const std::string& s) { field(k, s); }
  void field(std::string_view k, const std::vector<std::string>& list) {
    Json array = Json::array();
    for (const auto& item : list) array.push_back(text(item));
    put(k, std::move(array));
  }
  void field(std::string_view k, const std::optional<std::filesystem::path>& p) {
    put(k, p ? text(p->native()) : Json(nullptr));
  }
  void field(std::string_view k, const RedactSettings& r) { put(k, redact_settings_value(r)); }
  template <class E>
  requires std::is_enum_v<E>
  void field(std::string_view k, E value) { put(k, Json(name_of(value))); }
};

// Overwrites each field whose key is present in an object (or whose position is present in an
// array). Of the problems found, the one with the smallest key in byte order is kept, so the error
// does not depend on the order in which fields are declared.
class ReadSink {
 public:
  // `prefix` goes before each key in error texts ("redact.").
  explicit ReadSink(const Json& source, std::string prefix = {})
      : source_(source), prefix_(std::move(prefix)) {}

  // A bad field does not stop the visit, so this must be checked afterwards. By then the good
  // fields have already been stored in the record.
  const std::optional<Error>& error() const { return error_; }

  void field(std::string_view k, bool& out) { read(k, out, read_bool); }
  void field(std::string_view k, std::uint32_t& out) { read(k, out, read_u32); }
  void field(std::string_view k, std::uint8_t& out) {
    const Json* v = lookup(k);
    if (!v) return;
    // Reading at 64 bits first lets 300 be seen as 300 and refused; narrowing it directly would
    // store 44.
    auto n = read_u64(*v, what(k));
    if (n && *n <= 255) {
      out = static_cast<std::uint8_t>(*n);
    } else if (n || v->is_number_integer()) {
      note(k, fail(what(k) + ": expected a whole number from 0 to 255"));
    } else {
      note(k, n.take_error());
    }
  }
  void field(std::string_view k, std::string& out) { read(k, out, read_string); }
  // Text that becomes part of a file name.
  void name_field(std::string_view k, std::string& out) { read(k, out, read_name); }
  void field(std::string_view k, std::vector<std::string>& out) { read(k, out, read_string_list); }
  void field(std::string_view k, std::optional<std::filesystem::path>& out) {
    const Json* v = lookup(k);
    if (!v) return;
    // Null clears the path, while a missing key returned above and left the earlier value in
    // place.
    if (v->is_null()) {
      out.reset();
      return;
    }
    if (!v->is_string()) return note(k, fail(what(k) + ": expected a string or null"));
    auto path = read_path(*v, what(k));
    if (!path) return note(k, path.take_error());
    out = std::filesystem::path(*path);
  }
  void field(std::string_view k, RedactSettings& out) {
    const Json* v = lookup(k);
    if (!v) return;
    // The nested record is parsed from its defaults and then replaces `out` whole. An object
    // holding only "style" thus resets the other twelve fields, whereas a field missing from this
    // sink's own source keeps its earlier value. Nested errors already carry "redact." in their
    // text, so this sink's prefix is not added.
    auto r = parse_redact_settings(*v);
    if (!r) return note(k, r.take_error());
    out = std::move(*r);
  }
  template <class E>
  requires std::is_enum_v<E>
  void field(std::string_view k, E& out) {
    const Json* v = lookup(k);
    if (!v) return;
    // `E{}` only selects the name table; the value stored comes from the JSON.
    auto r = read_enum<E>(*v, what(k), names_of(E{}), EnumForm::names_or_positions);
    if (!r) return note(k, r.take_error());
    out = *r;
  }

 private:
  const Json* lookup(std::string_view k) {
    if (source_.is_array()) {
      // Each call uses up one position, even when the value later proves bad. A `field` overload
      // must therefore call `lookup` exactly once, or every later field would read its neighbour's
      // value. With a two-value array, the first two fields are read and the rest get a null
      // pointer, which means absent.
      const std::size_t pos = position_++;
      return pos < source_.size() ? &source_[pos] : nullptr;
    }
    return find_member(source_, k);
  }
  template <class T, class Reader>
  void read(std::string_view k, T& out, Reader reader) {
    const Json* v = lookup(k);
    if (!v) return;
    auto r = reader(*v, what(k));
    // On failure `out` keeps the value it had.
    if (!r) return note(k, r.take_error());
    out = std::move(*r);
  }
  std::string what(std::string_view k) const { return prefix_ + std::string(k); }
  void note(std::string_view k, Error e) {
    // Keys are compared without the prefix. If "style" fails first and "card" fails later, "card"
    // sorts lower and its error replaces the first one.
    if (!error_ || k < error_key_) {
      error_ = std::move(e);
      error_key_ = std::string(k);
    }
  }

  // Held by reference, and `lookup` returns pointers into it, so the JSON value must outlive the
  // sink.
  const Json& source_;
  std::string prefix_;
  // Advances only when the source is an array; objects are looked up by key.
  std::size_t position_ = 0;
  std::optional<Error> error_;
  std::string error_key_;
};

}  // namespace qlx::settings_fields
