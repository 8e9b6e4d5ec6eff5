/*
 * Spawns one child and blocks the calling thread until it ends; a nonzero exit code is still a
 * successful result, so callers must check the value.
 */
#include "platform/quiet_process.h"

#include "platform/process.h"

namespace qlx::platform {

Result<int> run_quietly(const QuietRun& run) {
  SpawnRequest request;
  request.program = run.program;
  request.args = run.args;
  request.env_set = run.env;
  request.stdin_mode = request.stdout_mode = request.stderr_mode = Stdio::null;
  Result<Child> child = Child::spawn(request);
  if (!child) return child.take_error();
  const std::optional<int> code = child->wait();
  if (!code) return fail("The program was ended by a signal");
  return *code;
}

}  // namespace qlx::platform
