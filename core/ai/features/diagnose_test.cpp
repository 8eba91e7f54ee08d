/*
 * Pins the exact text of the diagnosis request, including an empty detail, and the rule that a
 * reply needs at least a summary or one step.
 */
#include "core/ai/features/diagnose.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

TEST(DiagnosePrompt, WritesTheChecksWithTheirKeysInOrder) {
  const ServerCheck checks[] = {{"listen", CheckStatus::Fail, "port 22"},
                                {"ddns", CheckStatus::Unknown, ""}};
  const auto m = diagnose_prompt("ssh", checks, "English");
  EXPECT_EQ(m[0], (ChatMessage{"system", std::string(kDiagnoseSystemPrompt)}));
  EXPECT_TRUE(kDiagnoseSystemPrompt.ends_with(
      "Write 'summary' and every step in the language named in the user message."));
  EXPECT_EQ(m[1].content,
            R"(Write summary and steps in: English)"
            "\n"
            R"(Checks: {"checks":[{"detail":"port 22","id":"listen","status":"fail"},)"
            R"({"detail":"","id":"ddns","status":"unknown"}],"server":"ssh"})");
}

TEST(ParseDiagnoseReply, NeedsASummaryOrAStep) {
  // The number and the blank step are skipped, and the seven left are all kept although the prompt
  // asks for at most six.
  auto got = parse_diagnose_reply(
      R"({"summary":"  The port is closed. ","steps":["a",3,"  ","b","c","d","e","f","g"]})");
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->summary, "The port is closed.");
  EXPECT_EQ(got->steps, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
  EXPECT_TRUE(parse_diagnose_reply(R"({"summary":"only"})"));
  EXPECT_TRUE(parse_diagnose_reply(R"({"steps":["only"]})"));
  // Blank strings, a summary of the wrong type and an empty object all end in the same error.
  for (const char* none : {R"({"summary":"  ","steps":[" ",""]})", R"({"summary":5})", "{}"})
    EXPECT_EQ(parse_diagnose_reply(none).error(), AiError::parse("AI 沒有給出診斷說明")) << none;
}

}  // namespace
}  // namespace tw::ai
