/*
 * Checks both ends of a subtitle batch: the messages built from the lines, and the strict reading
 * of the reply. The limits and the reply forms are tested as tables in which each row states
 * whether the input is accepted. Most limits are probed just at or just past their edge, so a
 * changed constant shows up as a failing row.
 */
#include "core/ai/features/subtitle.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

using Lines = std::vector<SubtitleLine>;

TEST(SubtitlePrompt, WritesTheDataInItsKeyOrder) {
  const Lines one = {{1, "Hi"}};
  const auto m = subtitle_prompt(one, "English", "", "", false);
  ASSERT_TRUE(m);
  EXPECT_TRUE((*m)[0].content.starts_with("Translate to the target language in the data."));
  // Compares the whole text, so key order counts, and an empty title and reference are still sent
  // as empty strings.
  EXPECT_EQ((*m)[1].content,
            R"({"film_title":"","reference":"","subtitles":[{"id":1,"text":"Hi"}],)"
            R"("target_language":"English"})");
  const auto fix = subtitle_prompt(one, "", "Film", "ref", true);
  ASSERT_TRUE(fix);
  EXPECT_TRUE((*fix)[0].content.starts_with("Correct OCR character, spacing and punctuation"));
  EXPECT_TRUE((*fix)[0].content.ends_with("Preserve IDs and do not combine subtitles."));
}

TEST(SubtitlePrompt, RefusesBatchesBeyondTheLimits) {
  Lines eighty, eighty_one;
  // Ids 0 to 79 go to the first list and id 80 alone to the second.
  for (std::uint32_t i = 0; i < 81; ++i) (i < 80 ? eighty : eighty_one).push_back({i, "x"});
  // With the eighty put in front, the second list runs from 0 to 80 in rising order, so the count
  // is the one rule it breaks.
  eighty_one.insert(eighty_one.begin(), eighty.begin(), eighty.end());
  const Lines full = {{1, std::string(8000, 'a')}, {2, std::string(8000, 'b')}};
  // The two lines add up to 16001 bytes, one over the limit, though each is far below it; the
  // limit is on the sum.
  const Lines over = {{1, std::string(8000, 'a')}, {2, std::string(8001, 'b')}};
  // The row with a language of 129 bytes asks for correction, where no language is needed, and so
  // shows that the length limit holds there too.
  const struct {
    const char* what;
    Lines lines;
    std::string language, title, reference;
    bool correct, accepted;
  } cases[] = {
      {"ids 3 5 9", {{3, "a"}, {5, "b"}, {9, "c"}}, "en", "", "", false, true},
      {"repeated id", {{3, "a"}, {3, "b"}, {4, "c"}}, "en", "", "", false, false},
      {"falling ids", {{5, "a"}, {4, "b"}}, "en", "", "", false, false},
      {"80 lines", eighty, "en", "", "", false, true},
      {"81 lines", eighty_one, "en", "", "", false, false},
      {"no lines", {}, "en", "", "", false, false},
      {"16000 bytes", full, "en", "", "", false, true},
      {"16001 bytes", over, "en", "", "", false, false},
      {"blank line", {{1, " \n"}}, "en", "", "", false, false},
      {"correction needs no language", {{1, "a"}}, "", "", "", true, true},
      {"translation needs one", {{1, "a"}}, "  ", "", "", false, false},
      {"language of 129 bytes", {{1, "a"}}, std::string(129, 'l'), "", "", true, false},
      {"title of 513 bytes", {{1, "a"}}, "en", std::string(513, 't'), "", false, false},
      {"reference of 4097 bytes", {{1, "a"}}, "en", "", std::string(4097, 'r'), false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(subtitle_prompt(c.lines, c.language, c.title, c.reference, c.correct).has_value(),
              c.accepted)
        << c.what;
}

TEST(ParseSubtitleReply, AcceptsOnlyOneTextPerLineInOrder) {
  const Lines sent = {{1, "a"}, {2, "b"}};
  // The second text has a leading space and a trailing line feed, to show that accepted texts come
  // back unchanged.
  const std::string good = R"([{"id":1,"text":"Un"},{"id":2,"text":" Deux\n"}])";
  const Lines want = {{1, "Un"}, {2, " Deux\n"}};
  // The fence rows differ in small ways: spaces after the closing mark pass, while a missing mark,
  // words after it or prose before the opening one refuse the reply. Ids given as "2" or 2.0 are
  // refused although their value fits.
  const struct {
    std::string reply;
    bool accepted;
  } cases[] = {
      {good, true},
      {"  " + good + "\n", true},
      {"```json\n" + good + "\n```", true},
      {"```\n" + good + "\n```  ", true},
      {"```json\n" + good, false},
      {"```json\n" + good + "\n``` done", false},
      {"Here:\n```json\n" + good + "\n```", false},
      {"```", false},
      {R"([{"id":1,"text":"Un","extra":true},{"id":2,"text":" Deux\n"}])", true},
      {R"([{"id":1,"text":"Un Deux"}])", false},
      {R"([{"id":2,"text":"Deux"},{"id":1,"text":"Un"}])", false},
      {R"([{"id":1,"text":"Un"},{"id":2,"text":"  "}])", false},
      {R"([{"id":1,"text":"Un"},{"id":2}])", false},
      {R"([{"id":1,"text":"Un"},{"id":"2","text":"Deux"}])", false},
      {R"([{"id":1,"text":"Un"},{"id":2.0,"text":"Deux"}])", false},
      {R"([{"id":1,"id":1,"text":"Un"},{"id":2,"text":"Deux"}])", false},
      {R"({"lines":[]})", false},
      {good + " trailing", false},
  };
  for (const auto& c : cases) {
    const auto got = parse_subtitle_reply(c.reply, sent);
    EXPECT_EQ(got.has_value(), c.accepted) << c.reply;
    // The row with an unknown key is checked for acceptance alone; the other accepted rows must
    // also give the expected lines.
    if (got && c.reply.find("extra") == std::string::npos) {
      EXPECT_EQ(*got, want) << c.reply;
    }
  }
  // The single reply text is one byte over the limit, so its size refuses it while its id and the
  // count are right.
  const Lines big = {{1, "a"}};
  EXPECT_FALSE(
      parse_subtitle_reply(R"([{"id":1,"text":")" + std::string(16'001, 'x') + "\"}]", big));
}

}  // namespace
}  // namespace tw::ai
