#include "app/restart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace qlx::app {
namespace {

namespace fs = std::filesystem;

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string read_rest(int fd) {
  std::string rest;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    rest.append(buffer, static_cast<std::size_t>(n));
  }
  return rest;
}

// An installer replaces the program by renaming the new version onto its path while the old one
// runs; the restart must start the new file, however the program was started.
TEST(Restart, RunsTheFileNowAtTheProgramsPathNotTheRunningImage) {
  struct Case {
    const char* name;
    const char* launch;  // a shell command run in the program's folder
  };
  const Case cases[] = {
      {"by its absolute path", "exec \"$PWD/prog\""},
      {"by a relative path", "exec ./prog"},
      {"by its name on PATH", "PATH=\"$PWD:$PATH\" exec prog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    fs::copy_file(QLX_BINARY_DIR "/restart_tool", dir.path() / "prog");
    platform::SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "cd \"$0\" && " + std::string(c.launch), dir.str()};
    auto child = platform::Child::spawn(request);
    ASSERT_TRUE(child) << child.error();
    ASSERT_EQ(read_line(child->stdout_pipe().get()), "started");

    const std::string replacement = dir.write("prog.new", "#!/bin/sh\necho replaced\n");
    ::chmod(replacement.c_str(), 0755);
    fs::rename(replacement, dir.path() / "prog");
    ASSERT_EQ(::write(child->stdin_pipe().get(), "restart\n", 8), 8);
    child->stdin_pipe().reset();

    EXPECT_EQ(read_rest(child->stdout_pipe().get()), "replaced\n");
    EXPECT_EQ(child->wait(), 0);
  }
}

}  // namespace
}  // namespace qlx::app
