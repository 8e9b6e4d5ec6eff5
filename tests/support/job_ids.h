// The ids of a queue's jobs in queue order: what most queue tests compare.
#pragma once

#include <cstdint>
#include <vector>

#include "model/job_queue.h"

namespace qlx::testing {

inline std::vector<std::uint64_t> job_ids(const JobQueue& jobs) {
  std::vector<std::uint64_t> out;
  out.reserve(jobs.size());
  for (const Job& job : jobs) out.push_back(job.id);
  return out;
}

}  // namespace qlx::testing
