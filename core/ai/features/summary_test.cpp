/*
 * Checks the texts sent for a summary and for a document question, and the bounds put on a summary
 * reply. The conversation tests fix the order of the messages first and then walk the limits in a
 * table. Sizes are built from the header's constants where a row sits exactly at a document or
 * question limit, so those rows move with them.
 */
#include "core/ai/features/summary.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

TEST(SummarizePrompt, CleansTheNameAndMarksALongerFile) {
  // The tab and line feed are dropped before the cut to 120 characters, which leaves "abc" and 117
  // of the 200 letters.
  const auto m =
      summarize_prompt(std::string("a\tb\nc") + std::string(200, 'n'), "TEXT", true, "English");
  EXPECT_NE(m[0].content.find("{\"what\":\"<one sentence in English: what kind"),
            std::string::npos);
  EXPECT_NE(m[0].content.find("<up to 6 short keywords in English>"), std::string::npos);
  EXPECT_EQ(m[1].content, "File name: abc" + std::string(117, 'n') +
                              "\n(The file is longer; only the beginning is shown, so say that "
                              "the summary covers the beginning.)\n<<<FILE\nTEXT\nFILE>>>");
  // The file's text keeps its outer spaces, and the note about a longer file is absent.
  EXPECT_EQ(summarize_prompt("x", " t ", false, "English")[1].content,
            "File name: x\n<<<FILE\n t \nFILE>>>");
}

TEST(ParseSummaryReply, BoundsEveryText) {
  std::string points;
  // Gives "p0" to "p9" as quoted, comma-separated items, two more than a list may keep.
  for (int i = 0; i < 10; ++i) points += (i ? ",\"p" : "\"p") + std::to_string(i) + "\"";
  // The 300 letters fill the limit, so the tail is cut off. The number and the empty text ahead of
  // "p0" are skipped without using up places, which is why the kept points end at "p7".
  auto got = parse_summary_reply(R"({"what":")" + std::string(300, 'w') + R"(  tail",
      "points":[3,"",)" + points +
                                 R"(],"keywords":[" k\u0007ey ","")" + R"(]})");
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->what, std::string(300, 'w'));
  ASSERT_EQ(got->points.size(), 8u);
  EXPECT_EQ(got->points.front(), "p0");
  EXPECT_EQ(got->points.back(), "p7");
  EXPECT_EQ(got->keywords, std::vector<std::string>{"key"});

  // One point is enough without a sentence, and its line feed survives the cleaning. The reply
  // after it has keywords only and fails.
  auto point_only = parse_summary_reply(R"({"what":"","points":["one\nline"]})");
  ASSERT_TRUE(point_only);
  EXPECT_EQ(point_only->points, std::vector<std::string>{"one\nline"});
  EXPECT_EQ(parse_summary_reply(R"({"keywords":["k"]})").error(), AiError::parse("回應裡沒有摘要"));
}

TEST(AskDocumentPrompt, HoldsTheConversationInOrder) {
  const std::vector<Turn> turns = {{"q1", "a1"}, {"q2", "a2"}, {"q3", "a3"}};
  const auto m = ask_document_prompt("DOC", "new?", false, "English", turns);
  ASSERT_TRUE(m);
  std::vector<std::string> roles, texts;
  for (const ChatMessage& c : *m) roles.push_back(c.role), texts.push_back(c.content);
  EXPECT_EQ(roles, (std::vector<std::string>{"system", "user", "user", "assistant", "user",
                                             "assistant", "user", "assistant", "user"}));
  // Leaves out the system text, which is checked by its start and end below.
  EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()),
            (std::vector<std::string>{"DOC", "q1", "a1", "q2", "a2", "q3", "a3", "new?"}));
  EXPECT_TRUE(texts[0].starts_with("Answer in English. Output plain text"));
  EXPECT_TRUE(
      texts[0].ends_with("say when the answer cannot be determined. The available "
                         "document text is provided."));
  EXPECT_TRUE((*ask_document_prompt("DOC", "q", true, "English", {}))[0].content.ends_with(
      "determined. Only an excerpt is provided."));
}

TEST(AskDocumentPrompt, RefusesBeyondTheLimits) {
  // Together these two are exactly as long as the whole conversation may be.
  const std::string full(kMaxDocumentBytes, 'd'), question(kMaxQuestionBytes, 'q');
  const std::vector<Turn> t39(39, Turn{"q", "a"}), t40(40, Turn{"q", "a"});
  // Far longer than a question may be, yet allowed, since an answer counts only towards the total.
  const std::vector<Turn> long_answer = {{"q", std::string(100'000, 'a')}};
  // On top of the full total, a turn with the question "q" and no answer adds a single byte, and
  // that refuses it. In the last row 900000 + 1 + 1 + 100000 = 1000002 bytes exceed 984096, though
  // no single part breaks its own limit.
  const struct {
    const char* what;
    std::string document, question;
    std::vector<Turn> turns;
    bool accepted;
  } cases[] = {
      {"at every limit", full, question, {}, true},
      {"a turn on top of the full total", full, question, {{"q", ""}}, false},
      {"document too long", full + "d", "q", {}, false},
      {"question too long", "doc", question + "q", {}, false},
      {"blank question", "doc", " \n ", {}, false},
      {"blank document", "\t", "q", {}, false},
      {"39 turns", "doc", "q", t39, true},
      {"40 turns", "doc", "q", t40, false},
      {"empty earlier question", "doc", "q", {{"", "a"}}, false},
      {"earlier question too long", "doc", "q", {{question + "q", "a"}}, false},
      {"a long earlier answer counts only in the total", "doc", "q", long_answer, true},
      {"answers push the total over", std::string(900'000, 'd'), "q", long_answer, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ask_document_prompt(c.document, c.question, false, "en", c.turns).has_value(),
              c.accepted)
        << c.what;
}

}  // namespace
}  // namespace tw::ai
