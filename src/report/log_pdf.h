// The redaction log PDF, written by our own code: a summary over all files, one section per file,
// a footer on every page, and the file structure (objects, cross-reference table, trailer).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "report/redaction_log.h"

namespace qlx::report {

struct ReportHeader {
  std::string tool_label;  // "Bulk OCR", "Extract text", or a tool key
  std::string when;        // the date and time text, as the front end formatted it
  std::string version;     // the application's version text
};

// The label a tool key gets in the log's header line.
std::string report_tool_label(std::string_view tool);

// "Names found automatically" for NAME, "Your list of names and words" for REDACTED, else the tag.
std::string type_label(std::string_view tag);

// Sorted page numbers without repeats, runs of consecutive pages as "first-last": "1, 3-5, 9".
std::string page_list_text(std::span<const std::uint32_t> pages);

// The complete bytes of the PDF. `logs` must not be empty; the records are used in their order.
std::string render_redaction_log(const ReportHeader& header, const std::vector<FileLog>& logs);

// Collects the records of the selected finished jobs, renders them and saves the PDF at `path`
// through a partial file beside it (the extension replaced by "pdf.qlx-partial") and a rename, so
// a file already at `path` is only ever replaced whole. Answers the number of records.
Result<std::size_t> save_redaction_report(const Json& jobs, std::span<const std::uint64_t> ids,
                                          const ReportHeader& header,
                                          const std::filesystem::path& path);

}  // namespace qlx::report
