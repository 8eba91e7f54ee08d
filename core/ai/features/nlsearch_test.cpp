/*
 * Checks the search-condition reader from prompt to result: the user message, the calendar rules,
 * the size limits, and whole replies with their cleaning, reordering and refusal. The helpers are
 * tested directly where there are many edge values, and parse_nlsearch_reply is tested with
 * replies that mix good and bad fields.
 */
#include "core/ai/features/nlsearch.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

TEST(NlsearchPrompt, GivesTodayTheLanguageAndTheDescription) {
  const auto m = nlsearch_prompt("big videos", "2024-03-05", "English");
  EXPECT_EQ(m[0], (ChatMessage{"system", std::string(kNlsearchSystemPrompt)}));
  EXPECT_TRUE(kNlsearchSystemPrompt.starts_with("You translate a person's description"));
  EXPECT_EQ(m[1].content, "Today: 2024-03-05\nWrite \"note\" in: English\nDescription: big videos");
}

TEST(IsValidDate, KnowsTheCalendar) {
  for (const char* good : {"2024-02-29", "2000-02-29", "1970-01-01", "2100-12-31", "2023-04-30"})
    EXPECT_TRUE(is_valid_date(good)) << good;
  // The misses are close ones: a 29 February in common years, a day just outside either end of the
  // range, a one-digit month, a fourth part, and a sign or letter in place of a digit.
  for (const char* bad :
       {"2023-02-29", "2100-02-29", "1969-12-31", "2101-01-01", "2024-1-05", "2024-13-01",
        "2024-04-31", "2024-01-01-01", "2024-00-10", "+024-01-01", "2024-01-1a", ""})
    EXPECT_FALSE(is_valid_date(bad)) << bad;
}

TEST(ReadSizeField, TakesNumbersAndNumberTextsWithinRange) {
  // `value` is raw JSON pasted into an object, so quoted entries test number texts and bare ones
  // test real numbers. 999999999999999 is the last whole number accepted, as 1e15 itself is
  // refused.
  const struct {
    const char* value;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {R"(" 1048576 ")", 1048576},
      {"1.9", 1},
      {"999999999999999", 999999999999999},
      {R"("5 MB")", std::nullopt},
      {R"("NaN")", std::nullopt},
      {R"("inf")", std::nullopt},
      {"-1", std::nullopt},
      {"1e15", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {R"("")", std::nullopt},
      {"0", 0},
  };
  for (const auto& c : cases) {
    const json object = json::parse(std::string(R"({"minSize":)") + c.value + "}");
    EXPECT_EQ(read_size_field(object, "minSize"), c.size) << c.value;
  }
}

TEST(ParseNlsearchReply, OrdersRangesAndCleansTexts) {
  // The text "true" does not switch nameRegex on and the number 7 is no content, yet the rest of
  // the reply is still used. Both ranges arrive reversed.
  auto got = parse_nlsearch_reply(
      R"({"name":"  *.mp4;*.mkv\u0007 ","nameRegex":"true","content":7,"caseSensitive":true,
          "minSize":5000000,"maxSize":1000,"modifiedAfter":" 2024-03-31 ",
          "modifiedBefore":"2024-03-01","note":"Big videos!! "})");
  ASSERT_TRUE(got) << got.error().detail;
  SearchConditions want;
  want.name = "*.mp4;*.mkv";
  want.case_sensitive = true;
  want.min_size = 1000;
  want.max_size = 5000000;
  want.modified_after = "2024-03-01";
  want.modified_before = "2024-03-31";
  want.note = "Big videos";
  EXPECT_EQ(*got, want);

  // 30 February is dropped like a missing date, and the size alone is enough for the reply to be
  // accepted.
  auto size_only = parse_nlsearch_reply(R"({"maxSize":10,"modifiedAfter":"2024-02-30"})");
  ASSERT_TRUE(size_only);
  EXPECT_EQ(size_only->max_size, 10u);
  EXPECT_FALSE(size_only->modified_after);
  EXPECT_EQ(size_only->name, "");

  EXPECT_EQ(parse_nlsearch_reply(R"({"name":")" + std::string(400, 'n') + R"("})")->name.size(),
            300u);
  const struct {
    const char *note, *kept;
  } notes[] = {{"找大檔。", "找大檔"}, {"Done. ", "Done"}, {"x!!", "x"}, {"a！", "a"}};
  // The size gives the reply a condition; without it the reply would be refused and there would be
  // no note to compare.
  for (const auto& n : notes)
    EXPECT_EQ(parse_nlsearch_reply(std::string(R"({"maxSize":1,"note":")") + n.note + "\"}")->note,
              n.kept)
        << n.note;
  EXPECT_EQ(parse_nlsearch_reply(R"({"maxSize":1,"note":"。!. "})")->note, "");

  // Three ways to have no condition: switches and a note alone, texts that are empty once cleaned,
  // and an empty object.
  for (const char* none : {R"({"caseSensitive":true,"note":"only switches"})",
                           R"({"name":"  ","content":"\u0001"})", "{}"})
    EXPECT_EQ(parse_nlsearch_reply(none).error(),
              AiError::parse("AI 沒有從這句話得出任何條件,請描述得更具體一點"))
        << none;
}

}  // namespace
}  // namespace tw::ai
