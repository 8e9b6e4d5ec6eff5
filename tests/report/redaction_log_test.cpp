/*
 * Checks how the log data stored with jobs is read from JSON and prepared for the report.
 * read_file_log and read_item turn one JSON value into a typed record or fail, and
 * collect_redaction_logs applies that reading to a job list, passing over jobs it can't use. The
 * last tests cover the wording of hiding methods and the order of kinds. The inputs are built in
 * memory, so the tests share no state and can run in any order.
 */
#include "report/redaction_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qlx::report {
namespace {

using ::testing::ElementsAre;

// A text that doesn't parse fails the test but yields a null value instead of reading a missing
// result. In ReadingRules, a refusal therefore has to come from read_file_log and not from the
// parser.
Json parse(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

Json job(std::uint64_t id, std::string_view status, Json extra) {
  return Json{{"id", id}, {"status", status}, {"extra", std::move(extra)}};
}

Json named_log(std::string_view name) {
  return Json{{"redactionLog", {{"name", name}}}};
}

std::vector<std::string> names(const std::vector<FileLog>& logs) {
  std::vector<std::string> out;
  for (const auto& log : logs) out.push_back(log.name);
  return out;
}

// Values are kept as they came: the pages stay 4, 1, 4 with the repeat, and the unknown level
// "zzz" is stored. The unknown field "extra" is ignored.
TEST(ReadFileLog, ReadsEveryFieldAndDefaultsTheMissingOnes) {
  auto log = read_file_log(parse(R"({
    "name": "a.pdf", "pageCount": 4, "terms": 2, "findNames": true, "style": "codes",
    "unreadPages": 1, "levels": {"names": "full", "zzz": "odd"}, "extra": [1],
    "items": [{"kind": "card", "tag": "CARD", "count": 3, "distinct": 2, "pages": [4, 1, 4],
               "how": {"mask": 1, "tag": 2}}]})"));
  ASSERT_TRUE(log.ok()) << log.error();
  EXPECT_EQ(log->name, "a.pdf");
  EXPECT_EQ(log->page_count, 4u);
  EXPECT_EQ(log->terms, 2u);
  EXPECT_TRUE(log->find_names);
  EXPECT_EQ(log->style, "codes");
  EXPECT_EQ(log->unread_pages, 1u);
  EXPECT_EQ(log->levels, (std::map<std::string, std::string>{{"names", "full"}, {"zzz", "odd"}}));
  ASSERT_EQ(log->items.size(), 1u);
  EXPECT_EQ(log->items[0].kind, "card");
  EXPECT_EQ(log->items[0].tag, "CARD");
  EXPECT_EQ(log->items[0].count, 3u);
  EXPECT_EQ(log->items[0].distinct, 2u);
  EXPECT_THAT(log->items[0].pages, ElementsAre(4u, 1u, 4u));
  EXPECT_EQ(log->items[0].how, (std::map<std::string, std::uint64_t>{{"mask", 1}, {"tag", 2}}));

  // An empty object is a valid log. Page count, style and unread pages stay unset, while terms
  // becomes 0.
  auto empty = read_file_log(Json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->name, "");
  EXPECT_FALSE(empty->page_count);
  EXPECT_TRUE(empty->items.empty());
  EXPECT_TRUE(empty->levels.empty());
  EXPECT_EQ(empty->terms, 0u);
  EXPECT_FALSE(empty->find_names);
  EXPECT_FALSE(empty->style);
  EXPECT_FALSE(empty->unread_pages);
}

// Null is accepted for pageCount, style and unreadPages, but refused for name, terms and items.
// Page numbers stop at 4294967295, the largest 32-bit value, and 2.0 or 2e0 is refused although it
// is whole. One bad item makes the whole log unreadable.
TEST(ReadFileLog, ReadingRules) {
  // A log may also be an array with its fields by position. One element is enough and eight are
  // accepted, but a ninth makes it unreadable.
  struct Case {
    std::string_view json;
    bool readable;
  } cases[] = {
      {R"({"pageCount": null, "style": null, "unreadPages": null})", true},
      {R"({"pageCount": 4294967295})", true},
      {R"(["a.pdf", 3, [], {}, 1, false, "tags", 0])", true},
      {R"(["a.pdf"])", true},
      {R"(["a.pdf", 3, [], {}, 1, false, "tags", 0, 9])", false},
      {"null", false},
      {"true", false},
      {"3", false},
      {R"("a.pdf")", false},
      {R"({"pageCount": 4294967296})", false},
      {R"({"pageCount": -1})", false},
      {R"({"pageCount": 2.0})", false},
      {R"({"pageCount": 2e0})", false},
      {R"({"name": null})", false},
      {R"({"terms": null})", false},
      {R"({"terms": 18446744073709551616})", false},
      {R"({"findNames": 1})", false},
      {R"({"items": null})", false},
      {R"({"items": {}})", false},
      {R"({"levels": {"names": 2}})", false},
      {R"({"levels": []})", false},
      {R"({"items": [{"pages": [0, 4294967296]}]})", false},
      {R"({"items": [{"how": {"mask": -1}}]})", false},
      {R"({"items": [{"how": {"mask": null}}]})", false},
      {R"({"items": [{"count": 1.0}]})", false},
      {R"({"items": [{"tag": null}]})", false},
      {R"({"items": [7]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_file_log(parse(c.json)).ok(), c.readable) << c.json;
}

// By position the fields are kind, tag, count, distinct, pages and how. The last three may be left
// out and take defaults; a seventh element is refused.
TEST(ReadItem, ArrayForm) {
  auto item = read_item(parse(R"(["names", "NAME", 3])"));
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item->kind, "names");
  EXPECT_EQ(item->tag, "NAME");
  EXPECT_EQ(item->count, 3u);
  EXPECT_EQ(item->distinct, 0u);
  EXPECT_TRUE(item->pages.empty());
  EXPECT_TRUE(item->how.empty());
  EXPECT_TRUE(read_item(parse(R"(["names", "NAME", 3, 1, [2], {"tag": 3}])")).ok());
  EXPECT_FALSE(read_item(parse(R"(["names", "NAME", 3, 1, [2], {"tag": 3}, 0])")).ok());
}

// Jobs 1, 4 and 12 remain. The status is compared with its case, so "Done" is dropped. Job 11 has
// a page count one above the 32-bit limit and is skipped without stopping the rest, while the
// empty log of job 12 counts and has an empty name.
TEST(CollectRedactionLogs, AllDoneJobsInQueueOrderWhenNoIdsAreGiven) {
  const Json jobs = Json::array({
      job(1, "done", named_log("one")),
      job(2, "done", Json{{"pages", 3}}),
      job(3, "failed", named_log("failed")),
      job(4, "done", named_log("four")),
      job(5, "skipped", named_log("skipped")),
      job(6, "running", named_log("running")),
      job(7, "cancelled", named_log("cancelled")),
      job(8, "Done", named_log("capital")),
      job(9, "done", Json()),
      job(10, "done", Json{{"redactionLog", nullptr}}),
      job(11, "done", Json{{"redactionLog", {{"pageCount", 4294967296}}}}),
      job(12, "done", Json{{"redactionLog", Json::object()}}),
  });
  EXPECT_THAT(names(collect_redaction_logs(jobs, {})), ElementsAre("one", "four", ""));
}

TEST(CollectRedactionLogs, OnlyTheSelectedJobs) {
  Json odd_id = job(5, "done", named_log("odd id"));
  odd_id["id"] = -5;
  const Json jobs = Json::array({
      job(1, "done", named_log("one")),
      job(2, "done", named_log("two")),
      job(3, "failed", named_log("failed")),
      odd_id,
      "not a job",
      job(4, "done", named_log("four")),
  });
  // The result follows the queue and not this list, so 1 comes before 4. Job 3 failed and stays
  // out even when selected; selecting it alone gives an empty result and doesn't fall back to all
  // jobs.
  const std::vector<std::uint64_t> ids{4, 1, 3};
  EXPECT_THAT(names(collect_redaction_logs(jobs, ids)), ElementsAre("one", "four"));
  const std::vector<std::uint64_t> failed_only{3};
  EXPECT_TRUE(collect_redaction_logs(jobs, failed_only).empty());
  EXPECT_TRUE(collect_redaction_logs(Json::object(), {}).empty());
}

// The key order is blur, code, mask, tag. The method with a count of 0 is dropped, and the unknown
// "blur" is shown by its own key.
TEST(DescribeMapping, OneTextPerMethodUsedInKeyOrder) {
  EXPECT_THAT(describe_mapping({{"code", 2}, {"mask", 1}, {"tag", 0}, {"blur", 3}}),
              ElementsAre("3 blur", "2 as a code", "1 masked"));
  EXPECT_THAT(describe_mapping({{"tag", 12}}), ElementsAre("12 as its type"));
  EXPECT_TRUE(describe_mapping({}).empty());
}

// The listed kinds take ranks 0 to 7. Other kinds share rank 8, including "Names", because case
// counts.
TEST(KindRank, ListedKindsFirstInTheirOrder) {
  EXPECT_EQ(kind_rank("names"), 0);
  EXPECT_EQ(kind_rank("address"), 7);
  EXPECT_EQ(kind_rank("Names"), 8);
  EXPECT_EQ(kind_rank("other"), 8);
}

}  // namespace
}  // namespace qlx::report
