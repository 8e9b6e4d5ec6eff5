/*
 * Keeps two structures in step: a list holding the jobs in queue order and a hash map from id to
 * list iterator. Each operation on one job finds its node through the map, then edits the list
 * and, on insertion or removal, the map too. List iterators survive changes to other nodes, so
 * only a copy calls for a rebuild.
 */
#include "model/job_queue.h"

namespace qlx {

JobQueue::JobQueue(const JobQueue& other) : jobs_(other.jobs_) {
  // A copied map would still point into the other queue's list.
  rebuild_index();
}

JobQueue& JobQueue::operator=(const JobQueue& other) {
  if (this != &other) {
    jobs_ = other.jobs_;
    rebuild_index();
  }
  return *this;
}

void JobQueue::rebuild_index() {
  index_.clear();
  index_.reserve(jobs_.size());
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) index_.emplace(it->id, it);
}

Job* JobQueue::find(std::uint64_t id) {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &*it->second;
}

const Job* JobQueue::find(std::uint64_t id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &*it->second;
}

Job& JobQueue::insert_or_assign(Job job) {
  if (auto it = index_.find(job.id); it != index_.end()) {
    *it->second = std::move(job);
    return *it->second;
  }
  const std::uint64_t id = job.id;
  jobs_.push_back(std::move(job));
  auto pos = std::prev(jobs_.end());
  index_.emplace(id, pos);
  return *pos;
}

bool JobQueue::move_before(std::uint64_t id, std::optional<std::uint64_t> before) {
  auto it = index_.find(id);
  if (it == index_.end()) return false;
  auto dest = jobs_.end();
  if (before) {
    auto b = index_.find(*before);
    if (b == index_.end()) return false;
    // When both ids are the same, the splice leaves the order unchanged.
    dest = b->second;
  }
  // Splicing within one list moves the node, so every stored iterator stays valid.
  jobs_.splice(dest, jobs_, it->second);
  return true;
}

bool JobQueue::erase(std::uint64_t id) {
  auto it = index_.find(id);
  if (it == index_.end()) return false;
  jobs_.erase(it->second);
  index_.erase(it);
  return true;
}

void JobQueue::clear() {
  jobs_.clear();
  index_.clear();
}

}  // namespace qlx
