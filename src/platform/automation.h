// What the window does differently while WebKitWebDriver drives it ("--automation"). WebDriver
// reaches only the page: it cannot answer the desktop's file choosers and message boxes, nor drag
// files from a file manager. So, only under automation, a test scripts both:
// - dialog answers: the file named by QLX_AUTOMATION_DIALOGS holds one JSON value a line, the
//   answer of each dialog call in turn (a list of paths or a path for `dialog_open`, a path for
//   `dialog_save`, true or false for `dialog_confirm`; null cancels). The file is read again at
//   each call, so a test may append the next answer just before it opens the dialog.
// - file drops: the page may post `{automation: "drop", args: {uris, x, y}}`, a "text/uri-list"
//   dropped at (x, y), which goes through the same drag tracking as a real drop.
// Without "--automation" neither exists.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qlx::platform {

inline constexpr const char* kAutomationDialogsVariable = "QLX_AUTOMATION_DIALOGS";

// The script file of dialog answers: `variable`'s value, only when the program runs under
// automation and the variable names something.
std::optional<std::filesystem::path> dialog_script_path(bool automation, const char* variable);

class ScriptedDialogs {
 public:
  explicit ScriptedDialogs(std::filesystem::path file) : file_(std::move(file)) {}

  // The answer of the next dialog call: the next non-blank line's JSON value. An error when the
  // file cannot be read, holds no further answer, or the line is not JSON; that line is used up.
  Result<Json> next();

 private:
  std::filesystem::path file_;
  std::size_t used_ = 0;
};

// A scripted answer as each dialog gives it; anything of another shape cancels.
std::optional<std::vector<std::string>> open_dialog_answer(const Json& answer);
std::optional<std::string> save_dialog_answer(const Json& answer);
bool confirm_dialog_answer(const Json& answer);

}  // namespace qlx::platform
