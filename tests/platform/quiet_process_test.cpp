/*
 * Checks that `run_quietly` hands back a program's exit code, passes on the environment with
 * changes, and turns a program that cannot start or dies by a signal into an error.
 */
#include "platform/quiet_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace qlx::platform {
namespace {

TEST(QuietProcess, ExitCodesEnvironmentAndFailures) {
  setenv("QLX_QUIET_TEST", "inherited", 1);
  struct Case {
    // The environment cases let the shell do the comparing: `[` exits with 0 only if the variable
    // has the expected value.
    std::string script;
    std::vector<std::pair<std::string, std::string>> env;
    int code;
  } cases[] = {
      {"exit 7", {}, 7},
      {"[ \"$QLX_QUIET_TEST\" = inherited ]", {}, 0},
      {"[ \"$QLX_QUIET_TEST\" = replaced ] && [ \"$QLX_ADDED\" = 1 ]",
       {{"QLX_QUIET_TEST", "replaced"}, {"QLX_ADDED", "1"}},
       0},
      // Output goes nowhere, so a chatty program cannot block on a full pipe.
      {"head -c 1000000 /dev/zero; echo done >&2", {}, 0},
  };
  for (const auto& c : cases) {
    auto code = run_quietly({"/bin/sh", {"-c", c.script}, c.env});
    ASSERT_TRUE(code.ok()) << c.script << ": " << code.error();
    EXPECT_EQ(*code, c.code) << c.script;
  }
  unsetenv("QLX_QUIET_TEST");

  // Death by signal leaves no exit code, so it is a failure here and not a number.
  EXPECT_FALSE(run_quietly({"/bin/sh", {"-c", "kill -9 $$"}, {}}).ok());
  auto missing = run_quietly({"/no/such/program", {}, {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace qlx::platform
