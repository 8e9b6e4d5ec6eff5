// One running program per data folder: two programs over the same queue files would overwrite
// each other's saves and delete each other's partial outputs at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace qlx::app {

class InstanceLock {
 public:
  enum class Outcome { acquired, held_elsewhere, unavailable };

  // Takes the lock file "instance.lock" in `data_dir`. Its descriptor is close-on-exec, so a
  // restart that re-executes the program hands the lock on to the new process. `unavailable`
  // (with `error`) when the file cannot be made, for instance in a folder that cannot be written.
  static InstanceLock acquire(const std::filesystem::path& data_dir);

  Outcome outcome() const { return outcome_; }
  const std::string& error() const { return error_; }

 private:
  Outcome outcome_ = Outcome::unavailable;
  std::string error_;
  platform::UniqueFd fd_;
};

}  // namespace qlx::app
