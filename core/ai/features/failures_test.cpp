/*
 * Checks the path from raw failure messages to sorted explanations one stage at a time: masking,
 * grouping, the prompt text and the reading of a reply. The stages are tested apart, with
 * hand-written groups standing in for the output of group_failures in the prompt and reply tests.
 * Expected texts are mostly compared whole, so a change in wording, order or limits shows up here.
 */
#include "core/ai/features/failures.h"

#include <gtest/gtest.h>

namespace tw::ai {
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
  // The message is streamed so that a failing row of the table can be told from the others.
  for (const auto& c : cases) EXPECT_EQ(failure_pattern(c.message), c.pattern) << c.message;

  // Characters, not bytes, are counted.
  std::string wide;
  // This character takes three bytes in UTF-8, so a limit counted in bytes would keep 100 of them
  // instead of 300.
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
  // "in use" comes from three messages on different drives and "denied" from two. The bare path
  // reduces to the placeholder and the empty message to nothing, so neither forms a group and
  // three remain.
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
  // Both patterns reach a count of 3. "error 7" is added first in each round, yet "error 3" was
  // seen earlier in the loop above, and that is what decides the tie.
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

TEST(FailurePattern, HomePathsAreMasked) {
  EXPECT_EQ(failure_pattern("~/Downloads/a.iso: No space left on device"),
            "No space left on device");
  EXPECT_EQ(failure_pattern("cannot open ~/x.txt (busy)"), "cannot open <path> (busy)");
  // A tilde counts as a home path only with a slash right after it.
  EXPECT_EQ(failure_pattern("~ alone"), "~ alone");
}

TEST(FormatFailureList, NumbersTheGroupsAndNamesTheLanguageTwice) {
  const std::vector<FailureGroup> groups = {{"Access is denied.", 12}, {"disk full", 1}};
  const auto m = format_failure_list(groups, "English");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].role, "system");
  EXPECT_EQ(m[1].role, "user");
  EXPECT_EQ(m[1].content, "Error messages:\n0|12x|Access is denied.\n1|1x|disk full\n");
  const std::string& sys = m[0].content;
  EXPECT_TRUE(sys.starts_with("You help a non-technical user of a Linux file manager"));
  EXPECT_TRUE(sys.ends_with(
      "{\"items\":[{\"n\":<number>,\"meaning\":\"<one or two short sentences in English>\","
      "\"fix\":\"<one short sentence in English>\"}]}."));
  // 769 bytes before the first language, 33 between, 6 after
  EXPECT_EQ(sys.size(), 769u + 33u + 6u + 2 * std::string("English").size());
}

TEST(ParseFailexplainReply, TiesItemsToGroupsAndCleansTheTexts) {
  const std::vector<FailureGroup> groups = {{"a", 1}, {"b", 5}, {"c", 2}, {"d", 1}, {"e", 1}};
  // JSON escapes: a tab that is dropped and a line feed beyond the 400 characters kept
  const std::string long_meaning = std::string(200, 'm') + "\\t" + std::string(250, 'n') + "\\nx";
  // Number 0 appears three times: the blank meaning does not claim it, " 0 " does, and the third
  // comes too late. 5 is one past the last group, and "+2" is read as 2.
  const std::string reply = R"({"items":[
      {"n":0,"meaning":"  ","fix":"ignored"},
      {"n":" 0 ","meaning":"first real","fix":7},
      {"n":0,"meaning":"second for 0"},
      {"n":5,"meaning":"out of range"},
      {"n":-1,"meaning":"negative"},
      "not an object",
      {"n":"+2","meaning":")" +
                            long_meaning + R"(","fix":" try again\n "},
      {"n":1,"meaning":"line\nfeed kept"}]})";
  auto got = parse_failexplain_reply(reply, groups);
  ASSERT_TRUE(got) << got.error().detail;
  ASSERT_EQ(got->size(), 3u);
  // most frequent first: b (5), c (2), a (1)
  EXPECT_EQ((*got)[0], (FailureExplanation{"b", "line\nfeed kept", "", 5}));
  EXPECT_EQ((*got)[1].message, "c");
  EXPECT_EQ((*got)[1].meaning, std::string(200, 'm') + std::string(200, 'n'));
  // The line feed inside this text survives cleaning within a text, as in "b", but here it stands
  // at the end and is trimmed.
  EXPECT_EQ((*got)[1].fix, "try again");
  // A "fix" that is a number gives an empty text; the element itself is kept.
  EXPECT_EQ((*got)[2], (FailureExplanation{"a", "first real", "", 1}));

  EXPECT_EQ(parse_failexplain_reply(R"({"explanations":[]})", groups).error(),
            AiError::parse("缺少 items 陣列"));
  // Only the kind is compared, since the detail is made by the JSON extraction and not by this
  // parser.
  EXPECT_EQ(parse_failexplain_reply("no json here", groups).error().kind, AiErrorKind::Parse);
}

}  // namespace
}  // namespace tw::ai
