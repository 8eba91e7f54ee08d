/*
 * Pins the numbered command list in the prompt and the filtering of the model's reply. Both tests
 * use made-up commands whose ids carry their position, so cmd3 in a result stands for number 3 in
 * the reply.
 */
#include "core/ai/features/cmdfind.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

std::vector<CommandInfo> commands(std::size_t n) {
  std::vector<CommandInfo> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({"cmd" + std::to_string(i), "Title " + std::to_string(i), "Group"});
  return out;
}

TEST(CmdfindPrompt, NumbersTheCommandsOnePerLine) {
  const auto list = commands(3);
  const auto m = cmdfind_prompt("pack these", list, "English");
  EXPECT_TRUE(m[0].content.starts_with(
      "You help a user find a function inside a Linux dual-pane file manager."));
  EXPECT_NE(m[0].content.find("\"why\":\"<one short sentence in English: why this fits>\"}]}."),
            std::string::npos);
  EXPECT_EQ(m[1].content,
            "User's wish: pack these\n\nCommands:\n0|Group|Title 0\n1|Group|Title 1\n2|Group|Title "
            "2\n");
  // An empty list still gives the heading, with nothing after it.
  EXPECT_EQ(cmdfind_prompt("x", {}, "English")[1].content, "User's wish: x\n\nCommands:\n");
}

TEST(ParseCmdfindReply, KeepsSixDistinctListedCommands) {
  const auto list = commands(10);
  // Ten commands make 0 to 9 valid, so 10 is dropped, as are the second 3, the "x" and the bare 4.
  // " 2 " counts as 2. That leaves 3, 2, 1, 0, 5 and 6, which fills the limit before 7.
  auto got = parse_cmdfind_reply(R"({"hits":[
      {"n":3,"why":"three"}, {"n":" 2 ","why":"two\nlines"}, {"n":3,"why":"again"},
      {"n":10,"why":"beyond"}, {"n":"x"}, 4, {"n":1,"why":")" +
                                     std::string(90, 'w') + R"("},
      {"n":0}, {"n":5}, {"n":6}, {"n":7}]})",
                                 list);
  ASSERT_TRUE(got) << got.error().detail;
  const std::vector<CommandHit> want = {
      {"cmd3", "three"}, {"cmd2", "twolines"}, {"cmd1", std::string(80, 'w')},
      {"cmd0", ""},      {"cmd5", ""},         {"cmd6", ""}};
  EXPECT_EQ(*got, want);
  EXPECT_TRUE(parse_cmdfind_reply(R"({"hits":[]})", list)->empty());
  EXPECT_EQ(parse_cmdfind_reply(R"({"commands":[]})", list).error(),
            AiError::parse("缺少 hits 陣列"));
}

}  // namespace
}  // namespace tw::ai
