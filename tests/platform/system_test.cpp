/*
 * Runs temp_folder() under one TMPDIR value after another and compares the answers. The variable
 * belongs to the whole process, so its first value is saved before the table runs and put back
 * after it.
 */
#include "platform/system.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qlx::platform {
namespace {

// Whatever TMPDIR holds, the temporary folder is a folder: TMPDIR when it names one, else /tmp.
TEST(TempFolder, TmpdirWhenItNamesAFolderElseTmp) {
  testing::TempDir dir;
  const std::string file = dir.write("a-file");
  const char* saved = std::getenv("TMPDIR");
  // Copied into a string because setenv and unsetenv may invalidate the pointer getenv returned.
  // No value means TMPDIR was unset, which differs from set but empty.
  const std::optional<std::string> restore =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* name;
    std::optional<std::string> value;  // none: unset
    std::string expected;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "/tmp"},
      {"empty", "", "/tmp"},
      {"relative", "relative/tmp", "/tmp"},
      {"missing", dir.str("gone"), "/tmp"},
      {"a file", file, "/tmp"},
      {"a folder", dir.str(), dir.str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      ::setenv("TMPDIR", c.value->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(temp_folder(), c.expected);
  }
  // The checks above are EXPECTs, so a failed case still reaches this.
  if (restore) {
    ::setenv("TMPDIR", restore->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace qlx::platform
