/*
 * Supplies scripted answers in place of the desktop's dialogs. Each call of `next` takes one JSON
 * value from the script, and a converter for each kind of dialog turns that value into a result or
 * a cancel. The count of used lines is all that is remembered between calls, so lines already read
 * must stay in the script.
 */
#include "platform/automation.h"

#include <fstream>

namespace qlx::platform {

std::optional<std::filesystem::path> dialog_script_path(bool automation, const char* variable) {
  if (!automation || variable == nullptr || *variable == '\0') return std::nullopt;
  return std::filesystem::path(variable);
}

Result<Json> ScriptedDialogs::next() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return fail("The dialog script " + file_.string() + " cannot be read");
  std::string line;
  std::size_t seen = 0;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Blank lines are not counted. With 2 answers used, the lines seen as 0 and 1 are passed over
    // and the third is taken.
    if (seen++ < used_) continue;
    ++used_;
    auto answer = parse_json(line);
    if (!answer) return fail("Line " + std::to_string(used_) + " of the dialog script is not JSON");
    return answer;
  }
  return fail("The dialog script holds no answer for dialog call " + std::to_string(used_ + 1));
}

std::optional<std::vector<std::string>> open_dialog_answer(const Json& answer) {
  // Empty paths are passed over, as the desktop's chooser does.
  const Json list = answer.is_string() ? Json::array({answer}) : answer;
  if (!list.is_array()) return std::nullopt;
  std::vector<std::string> paths;
  for (const Json& path : list) {
    // One entry that is not a string cancels the whole call, whereas an empty list is still an
    // answer, with no paths.
    if (!path.is_string()) return std::nullopt;
    if (!path.get_ref<const std::string&>().empty()) paths.push_back(path.get<std::string>());
  }
  return paths;
}

std::optional<std::string> save_dialog_answer(const Json& answer) {
  if (!answer.is_string() || answer.get_ref<const std::string&>().empty()) return std::nullopt;
  return answer.get<std::string>();
}

bool confirm_dialog_answer(const Json& answer) {
  return answer.is_boolean() && answer.get<bool>();
}

}  // namespace qlx::platform
