/*
 * Runs parse_chat_reply over tables of literal JSON replies, with no server or client involved.
 * One table holds replies that yield an answer and checks text, usage and the truncated flag; the
 * other holds replies that must fail and compares the whole error, so a change of wording in a
 * message breaks a case here.
 */
#include "core/ai/client/chat_reply.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

using P = AiProvider;
using U = std::optional<std::uint64_t>;

// Throws when the literal is not valid JSON, so a typo in a table stops the test here and is not
// mistaken for a result of the parser.
json reply_of(std::string_view text) { return parse_json(text).value(); }

// Joins text parts in order and skips the rest: the tool_use block's "no" is left out, so "A" and
// "B" give "AB". A count that is negative, fractional or a string is read as absent, not as zero.
// For cached tokens the nested cached_tokens wins, 4 over 9, and prompt_cache_hit_tokens supplies
// the 9 when the nested value is the string "4".
TEST(ParseChatReply, ReadsTheAnswerTextAndUsage) {
  struct Case {
    std::string name;
    P provider;
    std::string reply;
    std::string text;
    AiUsage usage;
    bool truncated;
  } cases[] = {
      {"anthropic blocks joined",
       P::Anthropic,
       R"({"content":[{"type":"text","text":"A"},{"type":"tool_use","text":"no"},{"type":"text","text":"B"}],
           "usage":{"input_tokens":5,"output_tokens":7,"cache_read_input_tokens":2}})",
       "AB",
       {5, 7, 2},
       false},
      {"anthropic cut with text",
       P::Anthropic,
       R"({"content":[{"type":"text","text":"A"}],"stop_reason":"max_tokens"})",
       "A",
       {},
       true},
      {"openai string, cut",
       P::OpenAi,
       R"({"choices":[{"message":{"content":"x"},"finish_reason":"length"}],
           "usage":{"prompt_tokens":-1,"completion_tokens":3.5,"prompt_tokens_details":{"cached_tokens":4},"prompt_cache_hit_tokens":9}})",
       "x",
       {U(), U(), 4},
       true},
      {"openai parts joined, untyped parts too",
       P::DeepSeek,
       R"({"choices":[{"message":{"content":[{"type":"text","text":"a"},{"text":"b"},{"type":"text"},"c"]}}],
           "usage":{"prompt_cache_hit_tokens":9,"prompt_tokens_details":{"cached_tokens":"4"}}})",
       "ab",
       {U(), U(), 9},
       false},
      {"gateway accepts an empty answer",
       P::Veldra,
       R"({"choices":[{"message":{"content":""}}]})",
       "",
       {},
       false},
      {"enterprise text with another finish",
       P::Enterprise,
       R"({"choices":[{"message":{"content":"ok"},"finish_reason":"stop"}],"usage":{"prompt_tokens":18446744073709551615}})",
       "ok",
       {U(18446744073709551615ull), U(), U()},
       false},
  };
  for (const auto& c : cases) {
    const auto got = parse_chat_reply(c.provider, reply_of(c.reply));
    ASSERT_TRUE(got) << c.name << ": " << got.error().detail;
    EXPECT_EQ(got->text, c.text) << c.name;
    EXPECT_EQ(got->usage, c.usage) << c.name;
    EXPECT_EQ(got->truncated, c.truncated) << c.name;
  }
}

// The same stop reason can end either way: max_tokens with no text is the cut-off error here,
// while with text it is a truncated success in the table above. An Anthropic refusal fails even
// though the reply holds text.
TEST(ParseChatReply, RepliesWithoutAnAnswerSayWhich) {
  // Longer than the 200 characters the expected message keeps, so the case shows that a refusal
  // text is shortened.
  const std::string refusal(500, 'r');
  struct Case {
    P provider;
    std::string reply;
    std::string detail;
  } cases[] = {
      {P::Anthropic, R"({"stop_reason":"refusal","content":[{"type":"text","text":"A"}]})",
       "模型拒絕回答這個請求"},
      {P::Anthropic, R"({"content":"A"})", "回應裡沒有 content"},
      {P::Anthropic, R"([1])", "回應裡沒有 content"},
      {P::Anthropic, R"({"content":[],"stop_reason":"max_tokens"})", std::string(kCutOffText)},
      {P::Anthropic, R"({"content":[{"type":"image"}]})", "回應裡沒有文字內容"},
      {P::OpenAi, R"({"choices":[{"message":{"content":""}}]})",
       "回應裡沒有 choices[0].message.content"},
      {P::DeepSeek, R"({"choices":[{"message":{"content":null},"finish_reason":"length"}]})",
       std::string(kCutOffText)},
      {P::OpenAi, R"({"choices":[{"message":{"refusal":")" + refusal + R"("}}]})",
       "模型拒絕回答: " + std::string(200, 'r')},
      {P::OpenAi, R"({"choices":[{"message":{"content":""},"finish_reason":"content_filter"}]})",
       "回應裡沒有 choices[0].message.content"},
      {P::Enterprise,
       R"({"choices":[{"message":{"content":"text"},"finish_reason":"content_filter"}]})",
       "回答被服務端的內容篩選器擋下(content_filter)"},
      {P::Enterprise, R"({"choices":[]})", "回應裡沒有 choices[0].message.content"},
      {P::Veldra, R"("just text")", "回應裡沒有 choices[0].message.content"},
  };
  for (const auto& c : cases) {
    const auto got = parse_chat_reply(c.provider, reply_of(c.reply));
    ASSERT_FALSE(got) << c.reply;
    EXPECT_EQ(got.error(), AiError::parse(c.detail)) << c.reply;
  }
}

}  // namespace
}  // namespace tw::ai
