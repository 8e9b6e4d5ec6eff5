// Saves a large queue over and over until it is killed: the crash test kills it at random
// moments and then reads what it left behind. Usage: queue_save_tool QUEUE_FILE JOBS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/queue_file.h"
#include "model/tool_settings.h"

int main(int argc, char** argv) {
  using namespace qlx;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s QUEUE_FILE JOBS\n", argv[0]);
    return 2;
  }
  QueueFile file(argv[1]);
  const auto count = std::strtoull(argv[2], nullptr, 10);
  EngineState state;
  state.settings = settings_default(ToolKey::ocr);
  for (std::uint64_t id = 1; id <= count; ++id) {
    Job job;
    job.id = id;
    job.input = "/home/user/Scans/\u00E9t\u00E9 " + std::to_string(id) + ".pdf";
    job.base_dir = "/home/user/Scans";
    job.size_bytes = id * 1000;
    job.status = id % 3 == 0 ? JobStatus::done : JobStatus::queued;
    job.message = "Saved as regular PDF (PDF/A conversion failed)";
    job.extra = Json{{"pages", id % 50}, {"note", "x"}};
    state.jobs.insert_or_assign(std::move(job));
  }
  for (std::uint64_t round = 0;; ++round) {
    state.next_id = count + 1 + round;
    auto text = file.build(state);
    if (!text || !file.save(*text)) {
      std::fprintf(stderr, "save failed\n");
      return 1;
    }
    if (round == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
}
