/*
 * Builds the redaction log as a complete PDF and saves it. save_redaction_report collects the
 * records, has render_redaction_log lay out title, summary and file sections in one LogPages, and
 * writes the bytes through a partial file. Each part continues at the y the one before it left.
 * The page count is known only once the last section is placed, so the footers follow then, and
 * pdf_file wraps the finished streams into numbered objects with their byte offsets.
 */
#include "report/log_pdf.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "report/log_layout.h"

namespace qlx::report {
namespace {

constexpr std::string_view kDot = " \u00B7 ";

constexpr std::string_view kExplanation =
    "This log lists what was hidden in each file: the type of information, how many times it was "
    "found, how many different values there were, and on which pages. It never contains the "
    "hidden values, their partly masked forms, the listed names and words, or which code stands "
    "for which value. File names are shown with what was found in them hidden. Redaction works "
    "from labels, formats and checksums, and can miss things: check each file yourself.";

struct KindLabel {
  std::string_view key;
  std::string_view label;
};
// The order here is the order of the settings line. It matches the list in kind_rank, which sorts
// the summary table, so a change belongs in both.
constexpr std::array<KindLabel, 8> kKindLabels{{
    {"names", "Names and your words"},
    {"account", "Bank accounts"},
    {"card", "Cards"},
    {"govId", "Government IDs"},
    {"email", "Emails"},
    {"phone", "Phone numbers"},
    {"dob", "Dates of birth"},
    {"address", "Addresses"},
}};

std::string_view plural(std::uint64_t n) {
  return n == 1 ? "" : "s";
}
std::string_view it_or_them(std::uint64_t n) {
  return n == 1 ? "it" : "them";
}

// "{n} {noun}{s}"
std::string counted(std::uint64_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + std::string(plural(n));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The comparison is arranged so that it cannot wrap itself. A sum past the 64-bit range stays at
  // the maximum instead of turning into a small number.
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

std::string_view level_text(std::string_view level) {
  if (level == "partial") return "partly hidden";
  if (level == "keep") return "kept";
  // Any level other than the two above reads as hidden, an unknown one too.
  return "hidden";
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::uint64_t items_hidden(const FileLog& log) {
  std::uint64_t sum = 0;
  for (const auto& item : log.items) sum = saturating_add(sum, item.count);
  return sum;
}

using Row = std::array<std::string, 5>;

// gap is the space left above the table. With y at 700 and a gap of 6, a one-line header leaves y
// at 679.3, the rule lies at 675.3 and the first row starts from 671.3.
void write_table(LogPages& pages, float gap, const Row& header, const std::vector<Row>& rows) {
  pages.y = pages.y - gap;
  write_table_row(pages, header, true);
  const std::string r = format_one_decimal(pages.y - 4.0f);
  // Drawn after the header, so that back() and y belong to the page the header ended on, even if
  // it moved to a new one. The closing 0 G sets the stroke colour back to black.
  pages.pages.back() += "0.75 G 0.5 w 56 " + r + " m 539.0 " + r + " l S 0 G\n";
  pages.y = pages.y - 8.0f;
  for (const auto& row : rows) write_table_row(pages, row, false);
}

std::string settings_line(const FileLog& log) {
  std::vector<std::string> parts;
  // Walks the fixed label list and not the map, so the order does not depend on how the keys sort;
  // kinds without a level are left out.
  for (const auto& kind : kKindLabels) {
    const auto it = log.levels.find(std::string(kind.key));
    if (it == log.levels.end()) continue;
    parts.push_back(std::string(kind.label) + ": " + std::string(level_text(it->second)));
  }
  if (log.terms > 0) {
    // Both nouns follow the number: "1 listed name or word", "3 listed names or words".
    parts.push_back(std::to_string(log.terms) + " listed name" + std::string(plural(log.terms)) +
                    " or word" + std::string(plural(log.terms)));
  }
  if (log.find_names) parts.push_back("names found automatically");
  if (log.style == "codes") parts.push_back("values replaced by codes that can be put back");
  return "Settings: " + join(parts, "; ");
}

void write_summary(LogPages& pages, const std::vector<FileLog>& logs) {
  std::uint64_t page_total = 0;
  std::uint64_t items = 0;
  std::uint64_t nothing = 0;
  std::uint64_t unread = 0;
  struct Totals {
    std::uint64_t found = 0;
    std::uint64_t files = 0;
  };
  // Keyed by rank, then tag: the rows come out in the order of kind_rank, unknown kinds last, with
  // the tags of one rank in byte order.
  std::map<std::pair<int, std::string>, Totals> type_totals;
  for (const auto& log : logs) {
    page_total = saturating_add(page_total, log.page_count.value_or(0));
    const std::uint64_t hidden = items_hidden(log);
    items = saturating_add(items, hidden);
    if (hidden == 0) ++nothing;
    unread = saturating_add(unread, log.unread_pages.value_or(0));
    for (const auto& item : log.items) {
      auto& totals = type_totals[{kind_rank(item.kind), item.tag}];
      totals.found = saturating_add(totals.found, item.count);
      ++totals.files;
    }
  }

  // y may fall below the margin here; write_paragraph then opens a new page.
  pages.y = pages.y - 10.0f;
  write_paragraph(pages, 13, true, "Summary");
  write_paragraph(pages, 10, false,
                  counted(logs.size(), "file") + std::string(kDot) + counted(page_total, "page") +
                      std::string(kDot) + counted(items, "item") + " hidden");
  if (nothing > 0) {
    write_paragraph(pages, 10, true,
                    counted(nothing, "file") + " with nothing found to hide: check " +
                        std::string(it_or_them(nothing)) + " yourself.");
  }
  if (unread > 0) {
    write_paragraph(pages, 10, true,
                    counted(unread, "page") + " with no text that could be read: check " +
                        std::string(it_or_them(unread)) + " yourself.");
  }
  if (!type_totals.empty()) {
    std::vector<Row> rows;
    for (const auto& [key, totals] : type_totals) {
      rows.push_back({type_label(key.second), std::to_string(totals.found),
                      std::to_string(totals.files), "", ""});
    }
    write_table(pages, 6, {"Type", "Found", "Files", "", ""}, rows);
  }
}

void write_file_section(LogPages& pages, const FileLog& log) {
  // With y at 140 the gap gives 126, and 126 - 80 = 46 is under the margin of 56, so the section
  // moves to a new page. The gap is lost there, because y starts again from kTopY.
  pages.y = pages.y - 14.0f;
  // Keep a section's name and first lines together rather than strand them at a page's foot.
  if (pages.y - 80.0f < kMargin) new_page(pages);
  write_paragraph(pages, 12, true, log.name.empty() ? "(no name)" : log.name);

  const std::uint64_t hidden = items_hidden(log);
  std::string info;
  if (log.page_count) info = counted(*log.page_count, "page") + std::string(kDot);
  info += counted(hidden, "item") + " hidden";
  write_paragraph(pages, 9, false, info);
  write_paragraph(pages, 8, false, settings_line(log));

  if (hidden == 0) {
    write_paragraph(pages, 9, true, "Nothing was found to hide in this file: check it yourself.");
  }
  if (log.unread_pages && *log.unread_pages > 0) {
    write_paragraph(pages, 9, true,
                    counted(*log.unread_pages, "page") + " had no text that could be read: check " +
                        std::string(it_or_them(*log.unread_pages)) + " yourself.");
  }
  if (!log.items.empty()) {
    std::vector<Row> rows;
    for (const auto& item : log.items) {
      rows.push_back({type_label(item.tag), std::to_string(item.count),
                      std::to_string(item.distinct), page_list_text(item.pages),
                      join(describe_mapping(item.how), ", ")});
    }
    write_table(pages, 4, {"Type", "Found", "Different", "Pages", "Hidden as"}, rows);
  }
}

// Object numbers follow from the order of the pushes: 1 catalog, 2 page tree, 3 and 4 the fonts F1
// and F2, 5 the document information, then page i at 6 + 2i and its stream at 7 + 2i. Two pages
// are thus objects 6 and 8 with streams 7 and 9. References are written out as numbers, so
// inserting an object means changing them too.
std::string pdf_file(const std::vector<std::string>& streams) {
  const std::size_t n = streams.size();
  std::vector<std::string> objects;
  objects.reserve(5 + 2 * n);
  objects.emplace_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) kids += ' ';
    kids += std::to_string(6 + 2 * i) + " 0 R";
  }
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  for (const char* font : {"Helvetica", "Helvetica-Bold"}) {
    objects.push_back(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + font +
                      " /Encoding /WinAnsiEncoding >>");
  }
  objects.emplace_back("<< /Title (Redaction log) /Producer (Corvane PDF Tools) >>");
  for (std::size_t i = 0; i < n; ++i) {
    // The page box repeats kPageWidth and kPageHeight as text and does not follow a change of
    // them.
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R "
        "/F2 4 0 R >> >> /Contents " +
        std::to_string(7 + 2 * i) + " 0 R >>");
    // Length counts the stream up to and including its last newline, which also sets endstream on
    // a line of its own. The streams must therefore be final by now, footers included.
    objects.push_back("<< /Length " + std::to_string(streams[i].size()) + " >>\nstream\n" +
                      streams[i] + "endstream");
  }

  // The bytes above 127 in the second line mark the file as binary for programs that would
  // otherwise treat it as text.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  offsets.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // One more than the number of objects, for entry 0, the head of the free list: two pages give 9
  // objects and a size of 10.
  const std::string size = std::to_string(objects.size() + 1);
  out += "xref\n0 " + size + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[32];
    // A cross-reference entry has to be exactly 20 bytes, so that a reader can compute where entry
    // k lies; the space before the newline is part of that.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + size + " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

std::string report_tool_label(std::string_view tool) {
  if (tool == "ocr") return "Bulk OCR";
  if (tool == "extract") return "Extract text";
  return std::string(tool);
}

std::string type_label(std::string_view tag) {
  if (tag == "NAME") return "Names found automatically";
  if (tag == "REDACTED") return "Your list of names and words";
  return std::string(tag);
}

std::string page_list_text(std::span<const std::uint32_t> pages) {
  std::vector<std::uint32_t> sorted(pages.begin(), pages.end());
  // unique drops only neighbouring repeats, so the sort must come first: 5, 3, 4, 1, 3 becomes 1,
  // 3, 4, 5 and is written as "1, 3-5".
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string out;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(sorted[i]);
    if (j > i) out += "-" + std::to_string(sorted[j]);
    // Jumps past the whole run; a single page has j equal to i and gets no dash.
    i = j + 1;
  }
  return out;
}

std::string render_redaction_log(const ReportHeader& header, const std::vector<FileLog>& logs) {
  LogPages pages;
  write_paragraph(pages, 20, true, "Redaction log");
  pages.y = pages.y - 4.0f;
  write_paragraph(pages, 10, false,
                  header.tool_label + std::string(kDot) + "Corvane PDF Tools " + header.version +
                      std::string(kDot) + "Saved " + header.when);
  pages.y = pages.y - 6.0f;
  write_paragraph(pages, 9, false, kExplanation);
  write_summary(pages, logs);
  for (const auto& log : logs) write_file_section(pages, log);

  const std::string total = std::to_string(pages.pages.size());
  for (std::size_t i = 0; i < pages.pages.size(); ++i) {
    // Baseline 30 lies below the margin of 56 where body lines stop, so a footer cannot run into
    // them. The middle dot is written as an octal escape by hand, since this text does not pass
    // through escape_pdf_text.
    pages.pages[i] += "BT /F1 8 Tf 56 30 Td (Redaction log \\267 page " + std::to_string(i + 1) +
                      " of " + total + ") Tj ET\n";
  }
  return pdf_file(pages.pages);
}

Result<std::size_t> save_redaction_report(const Json& jobs, std::span<const std::uint64_t> ids,
                                          const ReportHeader& header,
                                          const std::filesystem::path& path) {
  const auto logs = collect_redaction_logs(jobs, ids);
  // Fails before anything touches the disk, so a file already at the path stays as it was.
  if (logs.empty()) return fail("None of these files were redacted.");
  const std::string bytes = render_redaction_log(header, logs);

  auto partial = path;
  // "log.pdf" becomes "log.pdf.qlx-partial" in the same folder, so the rename has no other folder
  // to cross into.
  partial.replace_extension("pdf.qlx-partial");
  // Created anew: a link planted at the temporary name cannot redirect the log elsewhere.
  Status written = platform::write_new_file(partial, bytes);
  if (written) {
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec) written = fail(ec.message());
  }
  if (!written) {
    std::error_code ignored;
    // Reached after a failed write or a failed rename. The removal's own error is dropped, so the
    // message keeps the failure that led here.
    std::filesystem::remove(partial, ignored);
    return fail("Couldn't save the log: " + written.error());
  }
  return logs.size();
}

}  // namespace qlx::report
