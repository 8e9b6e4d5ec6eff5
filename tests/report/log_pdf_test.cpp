/*
 * Checks the redaction log first as PDF bytes and then as a saved file. The rendering tests build
 * FileLog values by hand, cut the content streams out of the bytes with regular expressions and
 * compare text operations, positions and cross-reference offsets. The saving tests start from the
 * job JSON of several_jobs(), write into a temporary folder and read the result back, in one test
 * with qpdf and pdftotext, which must then be on the PATH. Expected totals are worked out from
 * that job list, so a change to it moves many expected texts.
 */
#include "report/log_pdf.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace qlx::report {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const ReportHeader kHeader{"Bulk OCR", "21/12/2026 14:05", "0.1.0"};

// The content streams of a rendered log, page by page.
std::vector<std::string> content_streams(const std::string& pdf) {
  std::vector<std::string> streams;
  // The captured number is the stream's byte count. The match depends on the exact spacing and
  // line feed of the dictionary; with another layout nothing is found and the list comes back
  // empty.
  static const std::regex length(R"(<< /Length (\d+) >>\nstream\n)");
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), length); it != std::sregex_iterator();
       ++it) {
    // The stream begins where the matched text ends. Cutting by the stated length, and not by
    // looking for "endstream", lets a wrong /Length show up in the tests.
    const auto start = static_cast<std::size_t>(it->position(0) + it->length(0));
    streams.push_back(pdf.substr(start, std::stoul((*it)[1])));
  }
  return streams;
}

// The text operations of a stream as "font size x y (text)".
std::vector<std::string> text_ops(const std::string& stream) {
  // The text is matched lazily up to the first ") Tj ET" with a line feed, so escaped parentheses
  // inside it stay part of one match. Operations written in another form are passed over.
  static const std::regex op(R"(BT /(F[12]) (\S+) Tf (\S+) (\S+) Td (\(.*?\)) Tj ET\n)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(stream.begin(), stream.end(), op);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " +
                  (*it)[4].str() + " " + (*it)[5].str());
  }
  return out;
}

// Passing {} for pages leaves the page count unset; the file's line in the log then shows just its
// item count.
FileLog file(std::string name, std::optional<std::uint32_t> pages, std::vector<Item> items) {
  FileLog log;
  log.name = std::move(name);
  log.page_count = pages;
  log.items = std::move(items);
  return log;
}

Item item(std::string kind, std::string tag, std::uint64_t count,
          std::vector<std::uint32_t> pages = {}) {
  Item i;
  i.kind = std::move(kind);
  i.tag = std::move(tag);
  i.count = count;
  i.pages = std::move(pages);
  return i;
}

// gtest's own regular expressions lack \\S and \\d on this platform.
bool contains_regex(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// Joins the pages, so a test need not know where a text landed. A pattern for neighbouring
// operations fails if a page break falls between them.
std::string all_text(const std::string& pdf) {
  std::string out;
  for (const auto& s : content_streams(pdf)) out += s;
  return out;
}

// Sorted, the first case is 1, 3, 4, 4, 5, 9: the second 4 is dropped and 3 to 5 become one run.
// Two neighbours already make a run. The last case ends at the largest 32-bit number, where "last
// page + 1" in 32 bits would wrap round to 0.
TEST(PageListText, SortedRunsWithoutRepeats) {
  struct Case {
    std::vector<std::uint32_t> pages;
    std::string_view text;
  } cases[] = {
      {{5, 3, 4, 4, 9, 1}, "1, 3-5, 9"},
      {{7}, "7"},
      {{2, 3}, "2-3"},
      {{}, ""},
      {{4294967295, 4294967294, 1}, "1, 4294967294-4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_list_text(c.pages), c.text);
}

// One file without items fits on one page and gives seven objects, among them the catalog as 1,
// the page tree as 2, the page as 6 and its content stream as 7.
TEST(RenderRedactionLog, FileStructure) {
  const std::string pdf = render_redaction_log(kHeader, {file("a.pdf", 1, {})});
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  // The header takes 15 bytes, 9 for the version line and 6 for the comment line with four high
  // bytes, and object 1 starts right behind it.
  EXPECT_EQ(pdf.find("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"), 15u);
  EXPECT_THAT(pdf, HasSubstr("<< /Type /Pages /Kids [6 0 R] /Count 1 >>"));
  EXPECT_THAT(pdf, HasSubstr("/Contents 7 0 R"));
  EXPECT_THAT(pdf, HasSubstr("<< /Title (Redaction log) /Producer (Corvane PDF Tools) >>"));
  EXPECT_THAT(pdf, HasSubstr("/BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding"));

  // Every cross-reference entry points at its object; startxref points at the table.
  const auto xref = pdf.find("xref\n0 8\n0000000000 65535 f \n");
  ASSERT_NE(xref, std::string::npos);
  for (int i = 1; i <= 7; ++i) {
    // The lines "xref" and "0 8" take 9 bytes and an entry takes 20, of which the first 10 are the
    // offset. Entry 1 therefore starts at xref + 29, after the free entry 0.
    const auto offset = std::stoul(pdf.substr(xref + 9 + 20 * static_cast<std::size_t>(i), 10));
    EXPECT_EQ(pdf.substr(offset, std::to_string(i).size() + 6), std::to_string(i) + " 0 obj");
  }
  EXPECT_THAT(pdf, testing::EndsWith("trailer\n<< /Size 8 /Root 1 0 R /Info 5 0 R >>\nstartxref\n" +
                                     std::to_string(xref) + "\n%%EOF\n"));
  for (const unsigned char c : pdf.substr(15)) ASSERT_LT(c, 128);

  // /Length counts the stream's last line feed; "endstream" follows it directly.
  const auto streams = content_streams(pdf);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].back(), '\n');
  EXPECT_EQ(pdf.find("endstream"), pdf.find(streams[0]) + streams[0].size());
}

TEST(RenderRedactionLog, OpensWithTitleHeaderAndExplanation) {
  const auto ops = text_ops(content_streams(render_redaction_log(kHeader, {file("", {}, {})}))[0]);
  ASSERT_GT(ops.size(), 3u);
  EXPECT_EQ(ops[0], "F2 20 56.0 759.0 (Redaction log)");
  // \267 is octal for 183, the middle dot in WinAnsi encoding, and stands in the stream as four
  // ASCII characters.
  EXPECT_EQ(ops[1],
            "F1 10 56.0 741.5 (Bulk OCR \\267 Corvane PDF Tools 0.1.0 \\267 Saved "
            "21/12/2026 14:05)");
  EXPECT_THAT(ops[2], testing::StartsWith("F1 9 56.0 723.3 (This log lists what was hidden"));
}

TEST(RenderRedactionLog, SummaryAndSectionTexts) {
  FileLog second = file("", {}, {});
  // The settings line names these kinds in an order of its own, names before cards, although the
  // map sorts "card" first. The key "other" gets no text and is left out of the line.
  second.levels = {{"names", "full"}, {"card", "keep"}, {"dob", "partial"}, {"other", "full"}};
  second.terms = 1;
  const std::string text = all_text(
      render_redaction_log(kHeader, {file("a.pdf", 1, {item("card", "CARD", 2)}), second}));
  EXPECT_THAT(text, HasSubstr("(Summary)"));
  EXPECT_THAT(text, HasSubstr("(2 files \\267 1 page \\267 2 items hidden)"));
  EXPECT_THAT(text, HasSubstr("BT /F2 10 Tf 56.0 "));
  EXPECT_THAT(text, HasSubstr("(1 file with nothing found to hide: check it yourself.)"));
  EXPECT_THAT(text, Not(HasSubstr("no text that could be read")));
  EXPECT_THAT(text, HasSubstr("(a.pdf)"));
  EXPECT_THAT(text, HasSubstr("(1 page \\267 2 items hidden)"));
  // An empty name is replaced by "(no name)", whose parentheses have to be escaped inside a PDF
  // string.
  EXPECT_THAT(text, HasSubstr("(\\(no name\\))"));
  EXPECT_THAT(text, HasSubstr("(0 items hidden)"));
  EXPECT_THAT(text, HasSubstr("(Settings: Names and your words: hidden; Cards: kept; Dates of "
                              "birth: partly hidden; 1 listed name or word)"));
  EXPECT_THAT(text, HasSubstr("(Settings: )"));
  EXPECT_THAT(text, HasSubstr("(Nothing was found to hide in this file: check it yourself.)"));
  // One summary table and one file table: the second file has none.
  EXPECT_THAT(text, HasSubstr("(Different)"));
  std::size_t rules = 0;
  // 0.75 G sets a grey stroke and 0.5 w the line width; here this start of a rule occurs once per
  // table. Moving pos on by one keeps find from returning the same hit forever.
  for (std::size_t pos = 0; (pos = text.find("0.75 G 0.5 w 56 ", pos)) != std::string::npos;
       ++pos) {
    ++rules;
  }
  EXPECT_EQ(rules, 2u);
}

// The totals add up over the three files: 2 + 1 + 3 pages, 2 + 1 unread pages, one item, and two
// files without items. Noun and pronoun both change with the number, so one and several are
// tested.
TEST(RenderRedactionLog, PluralsAndUnreadPages) {
  FileLog a = file("a", 2, {});
  a.unread_pages = 2;
  FileLog b = file("b", 1, {});
  b.unread_pages = 1;
  FileLog c = file("c", 3, {item("email", "EMAIL", 1)});
  c.terms = 3;
  c.find_names = true;
  c.style = "codes";
  const std::string text = all_text(render_redaction_log(kHeader, {a, b, c}));
  EXPECT_THAT(text, HasSubstr("(3 files \\267 6 pages \\267 1 item hidden)"));
  EXPECT_THAT(text, HasSubstr("(2 files with nothing found to hide: check them yourself.)"));
  EXPECT_THAT(text, HasSubstr("(3 pages with no text that could be read: check them yourself.)"));
  EXPECT_THAT(text, HasSubstr("(2 pages had no text that could be read: check them yourself.)"));
  EXPECT_THAT(text, HasSubstr("(1 page had no text that could be read: check it yourself.)"));
  EXPECT_THAT(text, HasSubstr("(Settings: 3 listed names or words; names found automatically; "
                              "values replaced by codes that can be put back)"));
}

// The unlisted kind goes in first, so input order can't give the expected result. The kind decides
// before the tag: account with the tag NAME comes after both names rows, though its label, taken
// from the tag, is the same as theirs.
TEST(RenderRedactionLog, TypeTotalsByKindThenTag) {
  Item with_how = item("names", "NAME", 2, {3, 1, 2});
  with_how.distinct = 1;
  with_how.how = {{"tag", 2}};
  const std::string text = all_text(
      render_redaction_log(kHeader, {file("a", 3,
                                          {item("zeta", "ZETA", 1), item("account", "NAME", 4),
                                           with_how, item("names", "REDACTED", 5)}),
                                     file("b", 1, {item("names", "NAME", 3)})}));
  // Summary rows: names (NAME, then REDACTED), account, then the unlisted kind.
  const auto summary_end = text.find("(a)");
  const std::string summary = text.substr(0, summary_end);
  const auto names = summary.find("(Names found automatically)");
  const auto listed = summary.find("(Your list of names and words)");
  const auto account = summary.find("(Names found automatically)", names + 1);
  const auto zeta = summary.find("(ZETA)");
  EXPECT_LT(names, listed);
  EXPECT_LT(listed, account);
  EXPECT_LT(account, zeta);
  // npos is the largest value, so the comparison above would also pass with the ZETA row missing.
  // If one of the other three labels is missing, a comparison already fails.
  EXPECT_NE(zeta, std::string::npos);
  // The names row adds both files' NAME entries: found 5 in 2 files.
  EXPECT_TRUE(contains_regex(summary, R"(\(Names found automatically\) Tj ET\n)"
                                      R"(BT /F1 9 Tf 250\.0 \S+ Td \(5\) Tj ET\n)"
                                      R"(BT /F1 9 Tf 300\.0 \S+ Td \(2\) Tj ET\n)"));
  // The file's row of the entry with pages and a hiding method.
  EXPECT_TRUE(contains_regex(text, R"(Td \(Names found automatically\) Tj ET\n)"
                                   R"(BT /F1 9 Tf 250\.0 \S+ Td \(2\) Tj ET\n)"
                                   R"(BT /F1 9 Tf 300\.0 \S+ Td \(1\) Tj ET\n)"
                                   R"(BT /F1 9 Tf 360\.0 \S+ Td \(1-3\) Tj ET\n)"
                                   R"(BT /F1 9 Tf 440\.0 \S+ Td \(2 as its type\) Tj ET\n)"));
}

TEST(RenderRedactionLog, CharactersOutsideTheFontsShowAsQuestionMarks) {
  // A character that can't be shown gives one question mark, not one per UTF-8 byte, as the
  // four-byte emoji shows. The u with dots and the dash become their WinAnsi bytes in octal, 374
  // and 227.
  const std::string text = all_text(render_redaction_log(
      kHeader, {file("\u0416ena \u20AC M\u00FCller \u2014 \U0001F600.pdf", 1, {})}));
  EXPECT_THAT(text, HasSubstr("(?ena ? M\\374ller \\227 ?.pdf)"));
}

TEST(RenderRedactionLog, SectionsKeepTheirStartTogetherAndEveryPageHasAFooter) {
  std::vector<FileLog> logs;
  for (int i = 0; i < 40; ++i) logs.push_back(file("file " + std::to_string(i), 1, {}));
  const auto streams = content_streams(render_redaction_log(kHeader, logs));
  ASSERT_GT(streams.size(), 2u);
  const std::string n = std::to_string(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    EXPECT_THAT(streams[i], testing::EndsWith("BT /F1 8 Tf 56 30 Td (Redaction log \\267 page " +
                                              std::to_string(i + 1) + " of " + n + ") Tj ET\n"));
  }
  // A section that would start too low opens the next page with its name one lead below the top.
  const auto ops = text_ops(streams[1]);
  ASSERT_FALSE(ops.empty());
  // The file number is left open, because it depends on how many sections fit on the first page.
  EXPECT_TRUE(std::regex_match(ops[0], std::regex(R"(F2 12 56\.0 769\.8 \(file \d+\))"))) << ops[0];
}

// --- The saved file, checked by the PDF tools people use -----------------------------------------

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "qlx-report-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error_code, file system errors don't throw; an exception leaving a destructor would
    // end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An exit_code of -1 means that the pipe could not be made or that a signal ended the program. out
// holds standard output without the error messages.
struct ProcessResult {
  int exit_code = -1;
  std::string out;
};

// Runs a program, found through the PATH, in a child process whose standard output goes into a
// pipe, reads that to its end and then collects the exit code. If the program can't be started,
// the child exits with 127.
ProcessResult run(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent had to close its write end before this: read reports the end of the data once no
  // write end is open, so the loop below would otherwise never finish.
  ProcessResult result;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) {
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // Waiting comes after reading. A program with more output than the pipe holds blocks until
  // someone reads, so waiting for it first would hang both sides.
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Json done_job(std::uint64_t id, Json log) {
  return Json{{"id", id}, {"status", "done"}, {"extra", {{"redactionLog", std::move(log)}}}};
}

// Three finished jobs (one with a page list longer than a whole page) and one failed job.
Json several_jobs() {
  // The odd numbers from 1 to 1999 are 1000 pages without neighbours, so no runs form and the list
  // keeps its full length.
  Json many_pages = Json::array();
  for (std::uint32_t p = 1; p < 2000; p += 2) many_pages.push_back(p);
  return Json::array({
      done_job(1, {{"name", "contract.pdf"},
                   {"pageCount", 3},
                   {"levels", {{"names", "full"}, {"card", "partial"}}},
                   {"terms", 2},
                   {"items",
                    {{{"kind", "names"},
                      {"tag", "NAME"},
                      {"count", 4},
                      {"distinct", 2},
                      {"pages", {1, 2, 3}},
                      {"how", {{"tag", 4}}}},
                     {{"kind", "card"},
                      {"tag", "CARD"},
                      {"count", 1},
                      {"distinct", 1},
                      {"pages", {2}},
                      {"how", {{"mask", 1}}}}}}}),
      done_job(2, {{"name", "scan.pdf"}, {"pageCount", 2}, {"unreadPages", 2}}),
      Json{{"id", 3}, {"status", "failed"}, {"extra", {{"redactionLog", {{"name", "lost.pdf"}}}}}},
      done_job(4, {{"name", "ledger.pdf"},
                   {"pageCount", 2000},
                   {"items",
                    {{{"kind", "account"},
                      {"tag", "IBAN"},
                      {"count", 1000},
                      {"distinct", 1},
                      {"pages", many_pages},
                      {"how", {{"mask", 1000}}}}}}}),
  });
}

TEST(SaveRedactionReport, WritesALogThatPdfToolsAccept) {
  TempDir dir;
  const fs::path path = dir.path() / "log.pdf";
  auto saved = save_redaction_report(several_jobs(), {}, kHeader, path);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, 3u);
  EXPECT_FALSE(fs::exists(dir.path() / "log.pdf.qlx-partial"));

  const auto check = run({"qpdf", "--check", path.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out;

  // The final "-" sends the text to standard output. It is asked for in UTF-8 because the expected
  // texts hold the middle dot in that encoding.
  const auto text = run({"pdftotext", "-enc", "UTF-8", path.string(), "-"});
  ASSERT_EQ(text.exit_code, 0);
  EXPECT_THAT(text.out, HasSubstr("Redaction log"));
  EXPECT_THAT(text.out, HasSubstr("Bulk OCR · Corvane PDF Tools 0.1.0 · Saved 21/12/2026 14:05"));
  // The three finished jobs have 3 + 2 + 2000 pages and 4 + 1 + 1000 items.
  EXPECT_THAT(text.out, HasSubstr("3 files · 2005 pages · 1005 items hidden"));
  EXPECT_THAT(text.out, HasSubstr("1 file with nothing found to hide: check it yourself."));
  EXPECT_THAT(text.out, HasSubstr("2 pages with no text that could be read: check them yourself."));
  EXPECT_THAT(text.out, HasSubstr("contract.pdf"));
  EXPECT_THAT(text.out, HasSubstr("Settings: Names and your words: hidden; Cards: partly hidden; "
                                  "2 listed names or words"));
  EXPECT_THAT(text.out, HasSubstr("scan.pdf"));
  EXPECT_THAT(text.out, HasSubstr("2 pages had no text that could be read: check them yourself."));
  EXPECT_THAT(text.out, HasSubstr("ledger.pdf"));
  EXPECT_THAT(text.out, HasSubstr("2000 pages · 1000 items hidden"));
  EXPECT_THAT(text.out, HasSubstr("1000 masked"));
  EXPECT_THAT(text.out, Not(HasSubstr("lost.pdf")));
  // The ledger's page list runs over more than one whole page, and every page of it is there.
  std::set<std::uint32_t> numbers;
  static const std::regex number(R"(\d+)");
  // The set ignores order and line breaks between numbers. A number cut in two by a break would be
  // missing, as 1999 would turn into 19 and 99.
  for (auto it = std::sregex_iterator(text.out.begin(), text.out.end(), number);
       it != std::sregex_iterator(); ++it) {
    numbers.insert(static_cast<std::uint32_t>(std::stoul(it->str())));
  }
  for (std::uint32_t p = 1; p < 2000; p += 2) ASSERT_TRUE(numbers.count(p)) << p;

  // The page count comes from qpdf, so the total in the footers is held against what another
  // program finds in the file.
  const auto pages = run({"qpdf", "--show-npages", path.string()});
  const int n = std::stoi(pages.out);
  EXPECT_GE(n, 6);
  for (int i = 1; i <= n; ++i) {
    EXPECT_THAT(text.out, HasSubstr("Redaction log · page " + std::to_string(i) + " of " +
                                    std::to_string(n)));
  }
}

TEST(SaveRedactionReport, ReplacesAnExistingFileAndKeepsTheChosenExtension) {
  TempDir dir;
  const fs::path path = dir.path() / "log.txt";
  std::ofstream(path) << "old";
  const std::vector<std::uint64_t> ids{2};
  auto saved = save_redaction_report(several_jobs(), ids, kHeader, path);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, 1u);
  std::stringstream bytes;
  bytes << std::ifstream(path).rdbuf();
  EXPECT_THAT(bytes.str(), testing::StartsWith("%PDF-1.4\n"));
  // A single entry means that no partial file is left and that no second file with a .pdf ending
  // was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SaveRedactionReport, ALinkAtThePartialNameNeverLeadsTheWriteElsewhere) {
  TempDir dir;
  const fs::path target = dir.path() / "someone else's.pdf";
  std::ofstream(target) << "theirs";
  const fs::path path = dir.path() / "log.pdf";
  // In the first round the link points at an existing file, in the second at nothing.
  // create_symlink throws if the name is taken, so the second round also needs the first to have
  // cleared the partial name.
  for (const bool dangling : {false, true}) {
    if (dangling) fs::remove(target);
    fs::create_symlink(target, dir.path() / "log.pdf.qlx-partial");
    auto saved = save_redaction_report(several_jobs(), {}, kHeader, path);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_FALSE(fs::is_symlink(path));
    // symlink_status looks at the link itself. Plain exists on the path would follow a dangling
    // link and return false even with the link still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "log.pdf.qlx-partial")));
    if (dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    } else {
      std::stringstream bytes;
      bytes << std::ifstream(target).rdbuf();
      EXPECT_EQ(bytes.str(), "theirs");
    }
  }
}

TEST(SaveRedactionReport, Failures) {
  TempDir dir;
  // Job 3 carries a log but failed, so this selection yields nothing to save and the folder must
  // stay empty.
  const std::vector<std::uint64_t> failed_only{3};
  auto none = save_redaction_report(several_jobs(), failed_only, kHeader, dir.path() / "log.pdf");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "None of these files were redacted.");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  auto missing_folder =
      save_redaction_report(several_jobs(), {}, kHeader, dir.path() / "gone" / "log.pdf");
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error(), "Couldn't save the log: No such file or directory");

  // The rename fails onto a folder: the partial file is removed, the folder stays.
  const fs::path folder = dir.path() / "log";
  fs::create_directory(folder);
  fs::create_directory(folder / "inside");
  auto onto_folder = save_redaction_report(several_jobs(), {}, kHeader, folder);
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_THAT(onto_folder.error(), testing::StartsWith("Couldn't save the log: "));
  EXPECT_FALSE(fs::exists(dir.path() / "log.pdf.qlx-partial"));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
}

}  // namespace
}  // namespace qlx::report
