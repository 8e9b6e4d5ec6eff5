// Starts a worker the way the engines do (a shell script standing in for the worker script),
// whose own child sleeps too, optionally pauses it, prints the worker's process group and then
// waits to be killed. The lifeline test kills this program and watches the group. With "setsid"
// the worker's child leaves the group; it writes its pid and the worker's TMPDIR beside the
// script. Usage: lifeline_tool SCRIPT [run|pause|setsid] [TEMP]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "runtime/worker_process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string script = argv[1];
  const bool setsid = argc > 2 && std::strcmp(argv[2], "setsid") == 0;
  if (setsid) {
    std::ofstream(script) << "echo \"$TMPDIR\" >'" << script << ".tmp'\n"
                          << "setsid sleep 60 & echo $! >'" << script << ".pid'\nwait\n";
  } else {
    std::ofstream(script) << "sleep 60 &\nwait\n";
  }
  qlx::WorkerConfig config;
  config.python = "/bin/sh";
  config.worker = script;
  auto worker = qlx::start_worker(config, "test", qlx::WorkerRegistry::process_wide(),
                                  argc > 3 ? argv[3] : "");
  if (!worker) {
    std::fprintf(stderr, "%s\n", worker.error().c_str());
    return 1;
  }
  const auto pid = static_cast<std::uint32_t>(worker->pid());
  usleep(200 * 1000);  // let the shell start its child
  if (argc > 2 && std::strcmp(argv[2], "pause") == 0) qlx::suspend_worker(pid);
  std::printf("%u\n", pid);
  std::fflush(stdout);
  for (;;) pause();
}
