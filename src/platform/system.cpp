/*
 * Queries the operating system afresh on each call, caching nothing.
 */
#include "platform/system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <system_error>

namespace qlx::platform {
unsigned logical_processor_count() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which a bare cast would turn into a huge count.
  return n > 0 ? static_cast<unsigned>(n) : 0u;
}

std::string system_error_text(int error_number) {
  return std::system_category().message(error_number);
}

std::filesystem::path temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  struct stat st {};
  // stat follows links, so a symlink to a folder passes.
  if (tmpdir && tmpdir[0] == '/' && ::stat(tmpdir, &st) == 0 && S_ISDIR(st.st_mode)) return tmpdir;
  return "/tmp";
}

}  // namespace qlx::platform
