// `corvane-bridge`: the back end driven over standard input and output, for end-to-end tests and
// benchmarks.
#include "app/run.h"
#include "commands/dispatcher.h"

int main(int argc, char** argv) {
  return qlx::app::run_bridge(argc, argv, &qlx::commands::invoke_handler);
}
