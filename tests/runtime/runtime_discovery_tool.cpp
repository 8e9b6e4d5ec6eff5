// Runs the runtime discovery from wherever this program file is copied to, so that a test can
// choose what lies beside the program. Prints one line per search base, then the configuration
// for the runtime folder given as the first argument, or the message why there is none.
#include <cstdio>

#include "runtime/worker_config.h"

int main(int argc, char** argv) {
  for (const auto& base : qlx::runtime_search_bases()) std::printf("base %s\n", base.c_str());
  if (argc < 2) return 0;
  const auto config = qlx::worker_config_for_root(argv[1]);
  if (config) {
    std::printf("worker %s\n", config->worker.c_str());
  } else {
    std::printf("message %s\n", config.error().c_str());
  }
  return 0;
}
