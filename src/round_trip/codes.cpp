/*
 * Finds codes in free text and swaps them for the values a matter has saved. A pattern proposes
 * spots that look like a kind and an identifier; accept_match then decides by the neighbouring
 * characters, the separator and the identifier, as the pattern alone is looser than the rules.
 * Accepted matches carry canonical codes, which are looked up in a table built from the matter's
 * mapping. Restoring first copies the text around the known codes, then splits the copied pieces
 * to mark the unknown ones.
 */
#include "round_trip/codes.h"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_set>

#include "platform/files.h"

namespace qlx {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
  return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

const RE2& code_pattern() {
  static const RE2* pattern = [] {
    std::vector<std::string_view> words(code_kinds.begin(), code_kinds.end());
    // RE2 prefers the earlier alternative, so longer words come first: a word that begins a longer
    // one would otherwise cut it short. Here Passport leads.
    std::stable_sort(words.begin(), words.end(), [](std::string_view a, std::string_view b) {
      if (a.size() != b.size()) return a.size() > b.size();
      return a < b;
    });
    std::string text = "(?i)(";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) text += '|';
      text += words[i];
    }
    text += R"re()([ _\-\\]{0,3})([A-Za-z]{1,3}|[0-9]{1,5}))re";
    // Bytes, not UTF-8: case folding then stays within ASCII, so no non-ASCII letter (the long s,
    // the Kelvin sign) can stand for a letter of a kind word or an identifier, and offsets are
    // byte offsets.
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return new RE2(text, options);
  }();
  return *pattern;
}

std::string canonical_code(std::string_view kind, std::string_view identifier) {
  std::string code(kind);
  code += '_';
  for (char c : identifier) code += ascii_upper(c);
  return code;
}

// The code one pattern match stands for, or nullopt when the match is no code.
std::optional<CodeMatch> accept_match(std::string_view text, std::size_t start, std::size_t end,
                                      std::string_view kind_written, std::string_view separator,
                                      std::string_view identifier) {
  // A letter or digit in front makes the kind word the tail of another word, as in MyCard_12.
  // Non-ASCII bytes do not count, so a code right after an accented letter is accepted.
  if (start > 0 && is_ascii_alnum(text[start - 1])) return std::nullopt;
  // The pattern stops after three letters or five digits, so a longer run shows here: in
  // Phone_123456 it takes 12345, and the 6 that follows rejects the match.
  if (end < text.size() && is_ascii_alnum(text[end])) return std::nullopt;
  // The spelling is taken from code_kinds, not from the text, so phone-3 and PHONE_3 both become
  // Phone_3.
  const auto kind = std::find_if(code_kinds.begin(), code_kinds.end(), [&](std::string_view k) {
    return equals_ignoring_ascii_case(k, kind_written);
  });
  if (kind == code_kinds.end()) return std::nullopt;
  const bool numeric = std::all_of(identifier.begin(), identifier.end(), is_ascii_digit);
  const bool letters_kind = *kind == "Client";
  // Equal flags mean the wrong sort of identifier: for Client_12 both are true, for Phone_AB both
  // are false.
  if (letters_kind == numeric) return std::nullopt;

  if (separator.empty()) {
    // With nothing in between, only a number is accepted: Phone3 is a code, while "clients" is an
    // ordinary word.
    if (!numeric) return std::nullopt;
  } else if (separator.find_first_of("_-\\") == std::string_view::npos) {
    // Spaces alone join a kind and an identifier only in the way codes are written.
    const bool capitals = std::all_of(identifier.begin(), identifier.end(), is_ascii_upper);
    // "Card 12" and "Client A" pass; "card 12" fails on its small first letter and "Client has" on
    // its small identifier.
    if (!(numeric || capitals) || !is_ascii_upper(kind_written.front())) return std::nullopt;
  }
  // Phone_0 and Phone_03 are no codes, so they are neither restored nor reported as unknown.
  if (identifier.front() == '0') return std::nullopt;

  CodeMatch match;
  match.start = start;
  match.end = end;
  match.candidates.push_back(canonical_code(*kind, identifier));
  // Client_As may mean Client_AS or the plural of Client_A, so both are offered, and look_up takes
  // the first one the matter holds. The length check keeps Client_s from giving an empty
  // identifier.
  if (!numeric && identifier.size() >= 2 && identifier.back() == 's') {
    match.candidates.push_back(canonical_code(*kind, identifier.substr(0, identifier.size() - 1)));
  }
  return match;
}

// The first candidate the table holds, with its position among the candidates.
struct Found {
  // 0 is the code as written, 1 the code without its final s, which restore_with has to put back.
  std::size_t candidate;
  const std::string* value;
};
std::optional<Found> look_up(const CodeTable& table, const CodeMatch& match) {
  for (std::size_t i = 0; i < match.candidates.size(); ++i) {
    auto it = table.find(match.candidates[i]);
    if (it != table.end()) return Found{i, &it->second};
  }
  return std::nullopt;
}

void add_text_piece(std::vector<RestorePiece>& pieces, std::string_view text) {
  if (!text.empty()) pieces.push_back({RestorePiece::Type::text, std::string(text), {}});
}

// Needs the matches in text order, without overlap and with offsets into this same text, as
// find_codes gives them. last_end marks how far the text has been copied.
RestoreResult restore_with(const Matter& matter, const CodeTable& table, std::string_view text,
                           const std::vector<CodeMatch>& matches) {
  RestoreResult result;
  result.matter = summarize_matter(matter);
  std::size_t last_end = 0;
  for (const CodeMatch& match : matches) {
    const auto found = look_up(table, match);
    if (!found) {
      // last_end stays where it is, so the unknown code is copied as written with the next stretch
      // of text. A code that occurs twice is listed twice.
      result.unmatched.emplace_back(text.substr(match.start, match.end - match.start));
      continue;
    }
    const std::string_view before = text.substr(last_end, match.start - last_end);
    add_text_piece(result.pieces, before);
    result.text += before;
    result.text += *found->value;
    result.pieces.push_back(
        {RestorePiece::Type::value, *found->value, match.candidates[found->candidate]});
    if (found->candidate == 1) {
      // The identifier's final s was read as a plural: it stays after the value.
      result.text += 's';
      add_text_piece(result.pieces, "s");
    }
    last_end = match.end;
    ++result.restored;
  }
  const std::string_view rest = text.substr(last_end);
  add_text_piece(result.pieces, rest);
  result.text += rest;

  if (result.unmatched.empty()) return result;
  // Mark the codes the matter does not know inside the copied text.
  const std::unordered_set<std::string_view> unknown(result.unmatched.begin(),
                                                     result.unmatched.end());
  std::vector<RestorePiece> pieces;
  for (RestorePiece& piece : result.pieces) {
    // Restored values pass through unsearched, so a value that itself looks like a code is not
    // marked as unknown.
    if (piece.type != RestorePiece::Type::text) {
      pieces.push_back(std::move(piece));
      continue;
    }
    const std::string_view piece_text = piece.text;
    std::size_t split = 0;
    // The piece is searched afresh because the earlier offsets count from the start of the whole
    // text. Only the pieces are split; result.text already holds these codes as written.
    for (const CodeMatch& match : find_codes(piece_text)) {
      const std::string_view written = piece_text.substr(match.start, match.end - match.start);
      if (!unknown.contains(written)) continue;
      add_text_piece(pieces, piece_text.substr(split, match.start - split));
      pieces.push_back({RestorePiece::Type::unknown, std::string(written), {}});
      split = match.end;
    }
    add_text_piece(pieces, piece_text.substr(split));
  }
  result.pieces = std::move(pieces);
  return result;
}

Json piece_json(const RestorePiece& piece) {
  switch (piece.type) {
    case RestorePiece::Type::value:
      return Json{{"type", "value"}, {"text", piece.text}, {"code", piece.code}};
    case RestorePiece::Type::unknown:
      return Json{{"type", "unknown"}, {"text", piece.text}};
    case RestorePiece::Type::text:
      break;
  }
  return Json{{"type", "text"}, {"text", piece.text}};
}

}  // namespace

std::vector<CodeMatch> find_codes(std::string_view text) {
  const RE2& pattern = code_pattern();
  const re2::StringPiece input(text.data(), text.size());
  std::vector<CodeMatch> matches;
  std::size_t pos = 0;
  re2::StringPiece groups[4];
  // The search starts at pos but sees the whole text, so offsets count from its start and
  // accept_match can check the character before a match.
  while (pos < text.size() && pattern.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 4)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    auto view = [](const re2::StringPiece& g) { return std::string_view(g.data(), g.size()); };
    if (auto match =
            accept_match(text, start, end, view(groups[1]), view(groups[2]), view(groups[3]))) {
      matches.push_back(std::move(*match));
      // Going on from the end keeps matches from overlapping. Both branches move pos forward, so
      // the loop ends.
      pos = end;
    } else {
      // A code may begin inside a rejected match ("Phone_ Card_12").
      pos = start + 1;
    }
  }
  return matches;
}

CodeTable code_values(const Json& entries) {
  CodeTable table;
  if (!entries.is_array()) return table;
  for (const Json& entry : entries) {
    const Json* code = find_member(entry, "code");
    const Json* value = find_member(entry, "value");
    if (code != nullptr && code->is_string() && value != nullptr && value->is_string()) {
      // The key is kept as the entry spells it and look_up compares exactly, so an entry saved as
      // client_a would not be found for Client_A.
      table[code->get<std::string>()] = value->get<std::string>();
    }
  }
  return table;
}

CodeTable mapping_code_values(const Json& mapping) {
  const Json* entries = find_member(mapping, "entries");
  return entries != nullptr && entries->is_array() ? code_values(*entries) : CodeTable{};
}

Json restore_result_json(const RestoreResult& result) {
  Json pieces = Json::array();
  for (const RestorePiece& piece : result.pieces) pieces.push_back(piece_json(piece));
  return Json{{"matter", matter_summary_json(result.matter)},
              {"pieces", std::move(pieces)},
              {"text", result.text},
              {"restored", result.restored},
              {"unknown", result.unmatched}};
}

Result<RestoreResult> restore_codes_in_text(MatterStore& store, std::string_view text,
                                            std::optional<std::string_view> matter_id) {
  if (matter_id) {
    auto matter = load_matter(store, *matter_id);
    if (!matter) return matter.take_error();
    // With a given matter, a text without codes is no error: it comes back unchanged with restored
    // at 0.
    return restore_with(*matter, mapping_code_values(matter->mapping), text, find_codes(text));
  }

  const std::vector<CodeMatch> matches = find_codes(text);
  if (matches.empty()) return fail("There are no codes in this text");
  auto listed = list_matters(store);
  if (!listed) return listed.take_error();
  std::optional<Matter> chosen;
  CodeTable chosen_table;
  // Starting at 0 means a matter that knows none of the codes is not chosen.
  std::size_t best_score = 0;
  for (const MatterSummary& summary : *listed) {
    auto matter = load_matter(store, summary.id);
    if (!matter) return matter.take_error();
    CodeTable table = mapping_code_values(matter->mapping);
    // Counts occurrences, not distinct codes: in a text with Client_A twice and Phone_3 once, a
    // matter holding only Client_A scores 2 and beats one holding only Phone_3 with 1.
    const auto score = static_cast<std::size_t>(
        std::count_if(matches.begin(), matches.end(),
                      [&](const CodeMatch& match) { return look_up(table, match).has_value(); }));
    // Only a strictly higher score displaces the choice: of equal scores the more recently used
    // matter, listed first, wins.
    if (score > best_score) {
      best_score = score;
      chosen = std::move(*matter);
      chosen_table = std::move(table);
    }
  }
  if (!chosen) return fail("No saved matter has these codes");
  return restore_with(*chosen, chosen_table, text, matches);
}

Status restore_save(const std::filesystem::path& path, std::string_view text) {
  if (auto written = platform::write_whole_file(path, text); !written) {
    return fail("Could not save it: " + written.error());
  }
  return {};
}

}  // namespace qlx
