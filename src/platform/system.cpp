#include "platform/system.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

namespace qlx::platform {
namespace {
std::atomic<int> g_processor_override{-1};
}

unsigned logical_processor_count() {
  const int forced = g_processor_override.load();
  if (forced >= 0) return static_cast<unsigned>(forced);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0u;
}

void set_processor_count_for_testing(int count) {
  g_processor_override.store(count);
}

std::string system_error_text(int error_number) {
  return std::system_category().message(error_number);
}

}  // namespace qlx::platform
