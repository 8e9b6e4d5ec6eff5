/*
 * Converts the time stat reports into file time ticks.
 */
#include "platform/file_time.h"

#include <sys/stat.h>

namespace qlx::platform {

std::optional<FileTime> modified_file_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // A time 1.5 s after 1970 adds 10'000'000 + 5'000'000 ticks.
  return kUnixEpochFileTime + static_cast<FileTime>(st.st_mtim.tv_sec) * 10'000'000 +
         static_cast<FileTime>(st.st_mtim.tv_nsec / 100);
}

}  // namespace qlx::platform
