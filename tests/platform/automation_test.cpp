/*
 * Checks the scripted answers that take the place of dialogs under automation. dialog_script_path
 * decides whether a script is used, ScriptedDialogs reads one JSON value per line from it, and
 * three functions turn such a value into the result of an open, save or confirm dialog. Answers
 * are consumed in order, and the file may grow while it is being read.
 */
#include "platform/automation.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qlx::platform {
namespace {

// Both the automation flag and a name are needed; a null pointer and an empty string count as no
// name.
TEST(DialogScript, OnlyUnderAutomationAndOnlyWhenNamed) {
  EXPECT_EQ(dialog_script_path(true, "/tmp/answers.jsonl"),
            std::filesystem::path("/tmp/answers.jsonl"));
  EXPECT_EQ(dialog_script_path(false, "/tmp/answers.jsonl"), std::nullopt);
  EXPECT_EQ(dialog_script_path(true, ""), std::nullopt);
  EXPECT_EQ(dialog_script_path(true, nullptr), std::nullopt);
}

class ScriptedDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the running test, so tests do not read each other's answers.
    file_ =
        std::filesystem::path(::testing::TempDir()) /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".jsonl");
    std::filesystem::remove(file_);
  }
  void TearDown() override { std::filesystem::remove(file_); }
  void append(const std::string& text) {
    // Appending keeps earlier lines, and binary mode writes "\r\n" as it stands. The stream closes
    // at once, so the next read sees the text.
    std::ofstream(file_, std::ios::app | std::ios::binary) << text;
  }
  std::filesystem::path file_;
};

TEST_F(ScriptedDialogsTest, AnswersInOrderAndTakesLinesAddedLater) {
  // Made before the file exists: a missing file only makes next() fail, and the same object works
  // once lines arrive.
  ScriptedDialogs script(file_);
  EXPECT_FALSE(script.next().ok()) << "no file yet";
  // The blank line is no answer and is passed over, and the carriage return does not spoil the
  // second one.
  append("[\"/in/a.pdf\", \"/in/b.pdf\"]\n\n\"/out/log.pdf\"\r\n");
  auto first = script.next();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, Json::array({"/in/a.pdf", "/in/b.pdf"}));
  auto second = script.next();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, Json("/out/log.pdf"));
  EXPECT_FALSE(script.next().ok()) << "every answer used";
  append("true\nnot json\nnull\n");
  EXPECT_EQ(*script.next(), Json(true));
  EXPECT_FALSE(script.next().ok()) << "a line that is not JSON";
  // A JSON null is a valid answer and not a failure. Reaching it shows that a bad line is consumed
  // and cannot block the script.
  EXPECT_TRUE(script.next()->is_null()) << "the bad line was used up";
}

TEST(DialogAnswers, EachDialogTakesItsShapeAndCancelsOnAnyOther) {
  struct Case {
    const char* answer;
    std::optional<std::vector<std::string>> open;
    std::optional<std::string> save;
    bool confirm;
  };
  // One string suits both open and save, while a list suits only open. An empty list or empty
  // string gives open an empty selection, which differs from the nullopt of a cancel. One element
  // that is not a string, as in [1], rejects the whole list, and confirm accepts nothing but true.
  const Case cases[] = {
      {R"(["/a.pdf","/b"])", std::vector<std::string>{"/a.pdf", "/b"}, std::nullopt, false},
      {R"("/a.pdf")", std::vector<std::string>{"/a.pdf"}, "/a.pdf", false},
      {R"([])", std::vector<std::string>{}, std::nullopt, false},
      {R"("")", std::vector<std::string>{}, std::nullopt, false},
      {R"(null)", std::nullopt, std::nullopt, false},
      {R"([1])", std::nullopt, std::nullopt, false},
      {R"(true)", std::nullopt, std::nullopt, true},
      {R"(false)", std::nullopt, std::nullopt, false},
      {R"({"path":"/a"})", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const Json answer = *parse_json(c.answer);
    EXPECT_EQ(open_dialog_answer(answer), c.open);
    EXPECT_EQ(save_dialog_answer(answer), c.save);
    EXPECT_EQ(confirm_dialog_answer(answer), c.confirm);
  }
}

}  // namespace
}  // namespace qlx::platform
