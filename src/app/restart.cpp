#include "app/restart.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/system.h"

namespace qlx::app {
namespace {

std::filesystem::path& remembered() {
  static std::filesystem::path path;
  return path;
}

std::filesystem::path running_image() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

void remember_program_path(const char* argv0) {
  const std::string given = argv0 ? argv0 : "";
  std::filesystem::path path;
  if (given.find('/') != std::string::npos) {
    std::error_code ec;
    path = std::filesystem::absolute(given, ec);
    if (ec) path.clear();
  }
  // Found on PATH (or unknown): the image's file is the one the system started, and at this
  // moment it is still the file at that path.
  if (path.empty()) path = running_image();
  remembered() = path.lexically_normal();
}

const std::filesystem::path& program_path() {
  return remembered();
}

void restart_program(char** argv) {
  const std::filesystem::path& path = program_path();
  if (path.empty()) {
    std::fprintf(stderr, "Could not restart: the program's path is not known\n");
    return;
  }
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "Could not restart %s: %s\n", path.c_str(),
               platform::system_error_text(errno).c_str());
}

}  // namespace qlx::app
