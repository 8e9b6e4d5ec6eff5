// Running a program to its end with its output thrown away, for one-shot checks of what a runtime
// can do.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qlx::platform {

struct QuietRun {
  std::filesystem::path program;  // run as given, never looked up on PATH
  std::vector<std::string> args;
  // Added to this program's own environment; a name already there takes the new value.
  std::vector<std::pair<std::string, std::string>> env;
};

// The program's exit code once it has ended. A failure when it cannot be started or waited for,
// or when a signal ended it. Standard input, output and error are /dev/null, and the child starts
// with default signal dispositions and an empty signal mask.
Result<int> run_quietly(const QuietRun& run);

}  // namespace qlx::platform
