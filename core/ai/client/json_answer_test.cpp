#include "core/ai/client/json_answer.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

TEST(ExtractJsonObject, FindsTheOneObject) {
  struct Case {
    std::string name, answer, object;
  } cases[] = {
      {"whole, blanks around", " \n {\"a\":1}\n ", R"({"a":1})"},
      {"fenced between sentences", "Here:\n```json\n{\"a\":1}\n```\nDone.", R"({"a":1})"},
      {"fence opener in capitals, CRLF", "x\r\n  ```JSON  \r\n{\"a\":\r\n2}\r\n```\r\n",
       R"({"a":2})"},
      {"fence never closed", "x\n```json\n{\"a\":3}\nmore", R"({"a":3})"},
      {"fenced array ignored, braces scanned", "```json\n[1]\n```\nthen {\"a\":4} end",
       R"({"a":4})"},
      {"brace in a string", "so {\"a\":\"}\"} ok", R"({"a":"}"})"},
      {"escaped quote then brace in a string", R"(x {"a":"\"}","b":1} y)", R"({"a":"\"}","b":1})"},
      {"broken span then a good one", "{not json} then {\"a\":5}", R"({"a":5})"},
      {"nested objects", "say {\"a\":{\"b\":{}}} !", R"({"a":{"b":{}}})"},
  };
  for (const auto& c : cases) {
    const auto got = extract_json_object(c.answer);
    ASSERT_TRUE(got) << c.name << ": " << got.error().detail;
    EXPECT_EQ(got->dump(), c.object) << c.name;
  }
}

TEST(ExtractJsonObject, RefusesWhatIsInDoubt) {
  struct Case {
    std::string name, answer, detail;
  } cases[] = {
      {"an array", "[{\"a\":1}]", "回應的格式不對"},
      {"a string", "\"{}\"", "回應的格式不對"},
      {"two fenced objects", "```json\n{}\n```\n```json\n{\"b\":1}\n```", "回應的格式不對"},
      {"two objects side by side", "{\"a\":1} {\"b\":2}", "回應的格式不對"},
      {"never closed", "sure: {\"a\": [1,", "回應的 JSON 不完整"},
      {"no brace", "I cannot help", "回應裡沒有 JSON"},
      {"empty", "", "回應裡沒有 JSON"},
  };
  for (const auto& c : cases) {
    const auto got = extract_json_object(c.answer);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), AiError::parse(c.detail)) << c.name;
  }
}

TEST(ExtractJsonObject, ABrokenSpanAloneGivesTheReadersPlace) {
  const auto got = extract_json_object("see {\n  a: 1 } here");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, AiErrorKind::Parse);
  EXPECT_TRUE(got.error().detail.ends_with(" at line 2 column 3")) << got.error().detail;
  EXPECT_EQ(got.error().detail.find("json.exception"), std::string::npos);
}

}  // namespace
}  // namespace tw::ai
