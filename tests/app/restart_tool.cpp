// Stands in for the program at a restart: it remembers its path as started, says "started", and
// restarts as the program does when it reads the line "restart" (meanwhile the test may replace
// its file). At the end of its input it ends.
#include <cstdio>
#include <cstring>

#include "app/restart.h"

int main(int, char** argv) {
  qlx::app::remember_program_path(argv[0]);
  std::printf("started\n");
  std::fflush(stdout);
  char line[64];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 0;
  if (std::strcmp(line, "restart\n") != 0) return 0;
  qlx::app::restart_program(argv);
  return 1;
}
