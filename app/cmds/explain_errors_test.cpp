#include "app/cmds/explain_errors.h"

#include <gtest/gtest.h>

#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"

namespace tw::app {
namespace {

TEST(FailurePattern, PathsAreReplaced) {
  const std::string long_text(1000, 'a');
  const struct {
    std::string message, pattern;
  } cases[] = {
      {"C:\\Users\\a\\file.txt: Access is denied.", "Access is denied."},
      {"D:\\x.bin: Access is denied.", "Access is denied."},
      {"\\\\server\\share\\x", "<path>"},
      {"C:\\temp\\a.txt", "<path>"},
      {"Cannot copy 'C:\\a\\b.txt' (in use)", "Cannot copy '<path>' (in use)"},
      // The core runs to the end of the word, so the text after the closing bracket goes too.
      {"「D:\\報告.docx」已被開啟", "「<path>"},
      {"「D:\\報告.docx」 已被開啟", "「<path>」 已被開啟"},
      {"Error:\tfile   busy\nagain", "Error: file busy again"},
      {"  C:/work/x:   in use  ", "in use"},
      // The local paths of this system.
      {"/home/me/a.txt: Permission denied (os error 5)", "Permission denied (os error 5)"},
      {"/home/me/a.txt", "<path>"},
      {"cannot move \"/srv/a b\" to /srv/c,", "cannot move \"<path> b\" to <path>,"},
      {"either / or", "either / or"},
      {"C: drive is full", "C: drive is full"},
      {"bell\x07 and \xC2\x85next", "bell and next"},
      {long_text, long_text.substr(0, 300)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_pattern(c.message), c.pattern) << c.message;

  // Characters, not bytes, are counted.
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "錯";
  std::string kept;
  for (int i = 0; i < 300; ++i) kept += "錯";
  EXPECT_EQ(failure_pattern(wide), kept);
}

TEST(GroupFailures, CountsMostFrequentFirstAndKeepsThirty) {
  const std::vector<std::string> messages = {
      "C:\\a: in use", "/x/y: denied", "D:\\b: in use", "/only/a/path", "",
      "/z: denied",    "disk full",    "E:\\c: in use",
  };
  auto groups = group_failures(messages);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].pattern, "in use");
  EXPECT_EQ(groups[0].count, 3u);
  EXPECT_EQ(groups[1].pattern, "denied");
  EXPECT_EQ(groups[1].count, 2u);
  EXPECT_EQ(groups[2].pattern, "disk full");

  // 40 distinct patterns: 30 kept; two seen three times each keep the order first seen.
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("error " + std::to_string(i));
  for (int i = 0; i < 2; ++i) {
    many.push_back("error 7");
    many.push_back("error 3");
  }
  groups = group_failures(many);
  ASSERT_EQ(groups.size(), kMaxFailureGroups);
  EXPECT_EQ(groups[0].pattern, "error 3");
  EXPECT_EQ(groups[1].pattern, "error 7");
  EXPECT_EQ(groups[2].pattern, "error 0");
  EXPECT_EQ(groups[29].pattern, "error 29");  // 3 and 7 moved up
}

TEST(ExplainErrorsPreview, AnswersTheGroups) {
  testing::RecordingHost host;
  GatedEntry entry(command_table(Program::tarnwright), host, {});
  const struct {
    std::string args;
    int status;
    std::string body;
  } cases[] = {
      {R"({"errors":["/a/b: busy","no space","/c: busy"]})", 200,
       R"([{"message":"busy","count":2},{"message":"no space","count":1}])"},
      {R"({"errors":["/a/b"]})", 200, "[]"},
      {R"({"errors":[]})", 200, "[]"},
      {"{}", 400,
       "invalid args `errors` for command `ai_explain_errors_preview`: command "
       "ai_explain_errors_preview missing required key errors"},
  };
  for (const auto& c : cases) {
    auto r = testing::call_entry(entry, "ai_explain_errors_preview", c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.body, c.body) << c.args;
  }
}

}  // namespace
}  // namespace tw::app
