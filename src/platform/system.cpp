/*
 * Wraps two system queries; a failed processor count becomes 0, so callers must handle 0 as
 * unknown.
 */
#include "platform/system.h"

#include <unistd.h>

#include <system_error>

namespace qlx::platform {
unsigned logical_processor_count() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0u;
}

std::string system_error_text(int error_number) {
  return std::system_category().message(error_number);
}

}  // namespace qlx::platform
