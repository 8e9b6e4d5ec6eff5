// The desktop program.
#include "app/run.h"

int main(int argc, char** argv) {
  return qlx::app::run(argc, argv);
}
