/*
 * Checks that JobQueue keeps its order and its lookup by id in step while jobs are replaced,
 * moved, erased and copied. Each test builds a small queue, changes it, then compares the whole id
 * order and looks single jobs up again.
 */
#include "model/job_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/job_ids.h"

namespace qlx {
namespace {

// The path is derived from the id, so a lookup that lands on the wrong job shows up in its input.
Job job(std::uint64_t id, JobStatus status = JobStatus::queued) {
  Job j;
  j.id = id;
  j.input = "/in/" + std::to_string(id) + ".pdf";
  j.status = status;
  return j;
}

using testing::job_ids;

TEST(JobQueue, KeepsInsertionOrderAndAKnownIdKeepsItsPlace) {
  JobQueue q;
  for (std::uint64_t id : {4, 1, 9}) q.insert_or_assign(job(id));
  q.insert_or_assign(job(1, JobStatus::failed));
  EXPECT_EQ(job_ids(q), (std::vector<std::uint64_t>{4, 1, 9}));
  ASSERT_NE(q.find(1), nullptr);
  EXPECT_EQ(q.find(1)->status, JobStatus::failed);
  EXPECT_EQ(q.find(2), nullptr);
  EXPECT_EQ(q.size(), 3u);
}

TEST(JobQueue, MovesErasesAndFindsAfterwards) {
  JobQueue q;
  for (std::uint64_t id = 1; id <= 5; ++id) q.insert_or_assign(job(id));
  // From 1 2 3 4 5, the first move gives 5 1 2 3 4. The second has no target and so goes to the
  // end: 5 1 3 4 2. An unknown id on either side is refused and changes nothing.
  EXPECT_TRUE(q.move_before(5, 1));
  EXPECT_TRUE(q.move_before(2, std::nullopt));
  EXPECT_FALSE(q.move_before(7, 1));
  EXPECT_FALSE(q.move_before(1, 7));
  EXPECT_EQ(job_ids(q), (std::vector<std::uint64_t>{5, 1, 3, 4, 2}));
  EXPECT_TRUE(q.erase(3));
  EXPECT_FALSE(q.erase(3));
  q.find(4)->status = JobStatus::done;
  EXPECT_EQ(q.erase_if([](const Job& j) { return j.status == JobStatus::done; }), 1u);
  EXPECT_EQ(job_ids(q), (std::vector<std::uint64_t>{5, 1, 2}));
  EXPECT_EQ(q.find(2)->input, "/in/2.pdf");
  EXPECT_FALSE(q.contains(4));
}

TEST(JobQueue, ACopyIsIndependentOfTheOriginal) {
  JobQueue q;
  for (std::uint64_t id = 1; id <= 3; ++id) q.insert_or_assign(job(id));
  JobQueue copy = q;
  copy.find(2)->status = JobStatus::cancelled;
  copy.erase(1);
  EXPECT_EQ(q.find(2)->status, JobStatus::queued);
  EXPECT_EQ(job_ids(q), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(job_ids(copy), (std::vector<std::uint64_t>{2, 3}));
  // Assignment must copy as deeply as construction does.
  q = copy;
  q.find(3)->status = JobStatus::done;
  EXPECT_EQ(copy.find(3)->status, JobStatus::queued);
  EXPECT_EQ(q.to_vector().size(), 2u);
}

}  // namespace
}  // namespace qlx
