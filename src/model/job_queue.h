// A tool's queue: jobs in queue order with lookup by id. Every operation on one job is O(1), so a
// queue of many thousands of jobs stays cheap under the engine's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "model/job.h"

namespace qlx {

class JobQueue {
 public:
  using iterator = std::list<Job>::iterator;
  using const_iterator = std::list<Job>::const_iterator;

  JobQueue() = default;
  JobQueue(const JobQueue& other);
  JobQueue& operator=(const JobQueue& other);
  JobQueue(JobQueue&&) noexcept = default;
  JobQueue& operator=(JobQueue&&) noexcept = default;

  std::size_t size() const { return jobs_.size(); }
  bool empty() const { return jobs_.empty(); }

  iterator begin() { return jobs_.begin(); }
  iterator end() { return jobs_.end(); }
  const_iterator begin() const { return jobs_.begin(); }
  const_iterator end() const { return jobs_.end(); }

  Job* find(std::uint64_t id);
  const Job* find(std::uint64_t id) const;
  bool contains(std::uint64_t id) const { return index_.contains(id); }

  // A new id goes to the end of the queue; a known id keeps its position and takes the new data.
  Job& insert_or_assign(Job job);

  // Moves the job with `id` just before the job with `before`, or to the end when `before` is
  // empty. False when either id is unknown.
  bool move_before(std::uint64_t id, std::optional<std::uint64_t> before);

  bool erase(std::uint64_t id);
  void clear();

  // Removes every job for which `pred` answers true; returns how many were removed.
  template <class Pred>
  std::size_t erase_if(Pred pred) {
    std::size_t removed = 0;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (pred(static_cast<const Job&>(*it))) {
        index_.erase(it->id);
        it = jobs_.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    return removed;
  }

  // A deep copy of every job in queue order.
  std::vector<Job> to_vector() const { return {jobs_.begin(), jobs_.end()}; }

 private:
  void rebuild_index();

  std::list<Job> jobs_;
  std::unordered_map<std::uint64_t, iterator> index_;
};

}  // namespace qlx
