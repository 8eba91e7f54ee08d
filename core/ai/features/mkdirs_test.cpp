/*
 * Holds the folder-name reader to its outward behaviour: the messages built for the model, the
 * names a counting pattern expands to, the replies refused with an exact message, and the
 * filtering of listed names and the note. The parser tests feed literal replies to
 * parse_mkdirs_reply and compare the names, the dropped count or the error text, so a change to a
 * limit or a message has to be made here as well.
 */
#include "core/ai/features/mkdirs.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

using Names = std::vector<std::string>;

TEST(MkdirsPrompt, NamesTheNoteLanguageAndTheRequest) {
  // The byte count stands in for the whole prompt text: an edit that changes its length must
  // change this number too.
  EXPECT_EQ(kMkdirsSystemPrompt.size(), 1452u);
  const auto m = mkdirs_prompt("N001-N100", "English");
  EXPECT_EQ(m[0], (ChatMessage{"system", std::string(kMkdirsSystemPrompt)}));
  EXPECT_EQ(m[1], (ChatMessage{"user", "Write \"note\" in: English\nRequest: N001-N100"}));
}

TEST(ParseMkdirsReply, ExpandsCountingPatterns) {
  // A missing start counts from 1, and reversed bounds are put in order, so 10 to 1 yields 1 to
  // 10. Pad 12 comes out as nine digits, 2.9 as two and -4 as no padding. Numbers may arrive as
  // text, such as "1e2" for 100, while the numeric prefix 7 is ignored.
  const struct {
    const char* seq;
    Names first_and_last;
    std::size_t count;
  } cases[] = {
      {R"({"prefix":"N","start":1,"end":100,"pad":3,"suffix":""})", {"N001", "N100"}, 100},
      {R"({"start":10,"end":1})", {"1", "10"}, 10},
      {R"({"end":3})", {"1", "3"}, 3},
      {R"({"start":1,"end":500})", {"1", "500"}, 500},
      {R"({"end":5,"pad":12})", {"000000001", "000000005"}, 5},
      {R"({"end":5,"pad":2.9})", {"01", "05"}, 5},
      {R"({"end":5,"pad":"3"})", {"001", "005"}, 5},
      {R"({"end":5,"pad":-4,"prefix":7,"suffix":" x"})", {"1 x", "5 x"}, 5},
      {R"({"end":"1e2","start":" 99 "})", {"99", "100"}, 2},
      {R"({"end":"+3"})", {"1", "3"}, 3},
      {R"({"start":-2,"end":2,"pad":3})", {"-02", "002"}, 5},
  };
  for (const auto& c : cases) {
    auto got = parse_mkdirs_reply(std::string(R"({"seq":)") + c.seq + R"(,"note":"ok"})");
    ASSERT_TRUE(got) << c.seq << ": " << got.error().detail;
    EXPECT_EQ(got->names.size(), c.count) << c.seq;
    EXPECT_EQ((Names{got->names.front(), got->names.back()}), c.first_and_last) << c.seq;
    EXPECT_EQ(got->dropped, 0u);
  }
  // The pad width includes the minus sign: with pad 3, -2 becomes -02 while 2 becomes 002.
  auto signs = parse_mkdirs_reply(R"({"seq":{"start":-2,"end":2,"pad":3}})");
  EXPECT_EQ(signs->names, (Names{"-02", "-01", "000", "001", "002"}));
}

TEST(ParseMkdirsReply, RefusesWhatCannotBeMade) {
  // 501 is one over the limit. An end that is text, null, absent or as large as 1e9 gives one
  // shared message, and a seq that is an array is treated as no seq at all.
  const struct {
    std::string reply;
    const char* detail;
  } cases[] = {
      {R"({"seq":{"start":1,"end":501}})", "一次最多建立 500 個資料夾,請縮小數量"},
      {R"({"seq":{"start":1,"end":"many"}})", "AI 沒有給出結束的數字"},
      {R"({"seq":{"start":1,"end":null}})", "AI 沒有給出結束的數字"},
      {R"({"seq":{"start":1,"end":1e9}})", "AI 沒有給出結束的數字"},
      {R"({"seq":{"start":1}})", "AI 沒有給出結束的數字"},
      {R"({"seq":[1,2],"note":"x"})", "AI 沒有給出資料夾名稱"},
      {R"({"note":"nothing"})", "AI 沒有給出資料夾名稱"},
      {R"({"names":[]})", "AI 沒有給出可用的資料夾名稱,請描述得更具體一點"},
      {R"({"names":["a/b","c:","end."," "]})", "AI 沒有給出可用的資料夾名稱,請描述得更具體一點"},
      {R"({"seq":{"end":3,"prefix":"a/"}})", "AI 沒有給出可用的資料夾名稱,請描述得更具體一點"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_mkdirs_reply(c.reply).error(), AiError::parse(c.detail)) << c.reply;
  std::string many = R"({"names":[)";
  // The names n0 to n500 all differ, so the refusal comes from their count and not from dropped
  // duplicates.
  for (int i = 0; i < 501; ++i) many += (i ? ",\"n" : "\"n") + std::to_string(i) + "\"";
  EXPECT_EQ(parse_mkdirs_reply(many + "]}").error().detail, "一次最多建立 500 個資料夾,請縮小數量");
}

TEST(ParseMkdirsReply, ChecksListedNamesAndCleansTheNote) {
  auto got = parse_mkdirs_reply(
      R"({"names":["Jan","JAN","  Feb  ","a/b",7,"Ä","ä"],"note":"  Made\tthree folders。. "})");
  ASSERT_TRUE(got) << got.error().detail;
  // Duplicates are found without regard to case, beyond ASCII too, and the first spelling stays.
  EXPECT_EQ(got->names, (Names{"Jan", "Feb", "Ä"}));
  EXPECT_EQ(got->dropped, 3u);  // JAN, a/b and ä; the number is not counted
  // The tab is removed, not turned into a space, which is why two words join.
  EXPECT_EQ(got->note, "Madethree folders");
  EXPECT_EQ(parse_mkdirs_reply(R"({"names":["x"],"note":" ..! . "})")->note, "");
  EXPECT_EQ(parse_mkdirs_reply(R"({"names":["x"],"note":")" + std::string(400, 'n') + R"("})")
                ->note.size(),
            300u);
}

}  // namespace
}  // namespace tw::ai
