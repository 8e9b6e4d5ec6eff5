// The desktop program: the application with the commands of its page.
#include "app/run.h"
#include "commands/dispatcher.h"

int main(int argc, char** argv) {
  return qlx::app::run(argc, argv, &qlx::commands::invoke_handler);
}
