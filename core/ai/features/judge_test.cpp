/*
 * Checks the judging of search results from the building of items to the placing of verdicts,
 * without a model: replies are written out as JSON. The building tests cover the cuts and the two
 * limits, the reply tests the lenient reading and the counting of bad entries. The digest tests
 * pin two known values and then show that changes to the batch change the digest.
 */
#include "core/ai/features/judge.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

TEST(BuildJudgeItems, CutsSnippetsHeadsAndPathsAndWritesSortedKeys) {
  JudgeFile f;
  f.path = std::string(250, 'p');
  f.size = 42;
  f.modified = 1'709'596'800'123;  // 2024-03-05 00:00:00.123 UTC
  for (int i = 0; i < 9; ++i) f.snippets.push_back({i == 0 ? std::nullopt : std::optional(i), "s"});
  // The outer blanks are trimmed before the cut, so all 240 characters kept are x.
  f.snippets[1].text = "  " + std::string(300, 'x') + " ";
  f.head = "  " + std::string(5000, 'h');
  // No date, no snippets and a head of white space alone: this item shows which keys remain when
  // there is nothing to send.
  JudgeFile bare{"b.txt", 1, std::nullopt, {}, "   \n"};
  JudgeFile old{"o.txt", 1, -5000, {}, std::nullopt};
  const JudgeFile files[] = {f, bare, old};
  const JudgeItems got = build_judge_items(files);
  ASSERT_EQ(got.items.size(), 3u);
  const json& item = got.items[0];
  EXPECT_EQ(item["lines"].size(), 5u);
  EXPECT_EQ(item["lines"][0], json::array({0, "s"}));
  EXPECT_EQ(item["lines"][1], json::array({1, std::string(240, 'x')}));
  EXPECT_EQ(item["path"], std::string(200, 'p'));
  EXPECT_EQ(item["date"], "2024-03-05");
  // Unlike a snippet, a head keeps its leading blanks, and they count: 2 blanks and 1198 letters
  // make 1200.
  EXPECT_EQ(item["head"], "  " + std::string(1198, 'h'));
  EXPECT_EQ(to_json_text(got.items[1]), R"({"bytes":1,"date":"","n":1,"path":"b.txt"})");
  EXPECT_EQ(got.items[2]["date"], "1970-01-01");
  EXPECT_EQ(got.positions, (std::vector<std::size_t>{0, 1, 2}));
  // Adds up the lengths again from the finished items, which proves that `bytes` was measured
  // after each item was complete.
  std::uint64_t bytes = 0;
  for (const json& i : got.items) bytes += to_json_text(i).size();
  EXPECT_EQ(got.bytes, bytes);
}

TEST(BuildJudgeItems, KeepsWithinTheItemAndByteLimits) {
  // These items are so small that 2000 of them stay far below the byte limit, so the item limit
  // alone causes the 500 skips.
  std::vector<JudgeFile> many(2500, JudgeFile{"a", 1, std::nullopt, {}, std::nullopt});
  const JudgeItems capped = build_judge_items(many);
  EXPECT_EQ(capped.items.size(), 2000u);
  EXPECT_EQ(capped.skipped, 500u);

  // Each head of 1,200 characters of 3 bytes makes an item of about 3.6 kB: the 278th would
  // pass 1,000,000 bytes; a small file after it still fits, with the next number.
  std::string head;
  for (int i = 0; i < 1200; ++i) head += "\xe5\xad\x97";
  std::vector<JudgeFile> big(300, JudgeFile{"big", 1, std::nullopt, {}, head});
  big.push_back(JudgeFile{"small", 1, std::nullopt, {}, std::nullopt});
  const JudgeItems fit = build_judge_items(big);
  EXPECT_LE(fit.bytes, kMaxJudgeBytes);
  EXPECT_GT(fit.skipped, 0u);
  EXPECT_EQ(fit.items.back()["path"], "small");
  EXPECT_EQ(fit.items.back()["n"], fit.items.size() - 1);
  // The small file stands at 300 in the caller's list but gets the next free number in the batch,
  // so number and position differ here.
  EXPECT_EQ(fit.positions.back(), 300u);
}

TEST(JudgePrompt, WritesTheRequestWithSortedKeys) {
  EXPECT_EQ(kJudgeSystemPrompt.size(), 1589u);
  // The empty keyword below is still written out, so the model sees the same keys in each request.
  const json items[] = {json{{"n", 0}, {"path", "a"}}};
  const auto m = judge_prompt(items, "", "the contract", false, "English");
  EXPECT_EQ(m[1].content,
            R"({"contentSent":false,"description":"the contract","files":[{"n":0,"path":"a"}],)"
            R"("keyword":"","language":"English"})");
}

TEST(ParseJudgeReply, ReadsVerdictsLeniently) {
  auto got = parse_judge_reply(R"({"verdicts":[
      {"n":" 3 ","v":" YES ","why":"  fits  "}, {"n":1,"v":"probably"}, {"n":2,"v":"no","why":5},
      {"n":4}, {"v":"maybe"}, {"n":"3a","v":"yes"}]})");
  ASSERT_TRUE(got) << got.error().detail;
  // Two of the six elements survive, in reply order. The others have an unknown word, no verdict,
  // no number, or "3a", which is not a whole number. A "why" that is not a text becomes empty.
  const std::vector<JudgeVerdict> want = {{3, "yes", "fits"}, {2, "no", ""}};
  EXPECT_EQ(*got, want);
  auto cut = parse_judge_reply(R"({"verdicts":[{"n":0,"v":"maybe","why":")" +
                               std::string(130, 'w') + R"("}]})");
  EXPECT_EQ((*cut)[0].why, std::string(120, 'w'));
  EXPECT_EQ(parse_judge_reply(R"({"results":[]})").error(), AiError::parse("缺少 verdicts 陣列"));
}

TEST(ApplyJudgeVerdicts, FirstVerdictWinsAndCountsTheRest) {
  const std::vector<std::size_t> positions = {4, 0, 7, 2, 9, 1, 3, 5, 6, 8};
  const std::vector<JudgeVerdict> verdicts = {{2, "yes", "a"},
                                              {0, "no", "b"},
                                              {0, "yes", "again"},
                                              {99, "yes", "beyond"},
                                              {1, "maybe", ""}};
  const JudgeOutcome got = apply_judge_verdicts(positions, verdicts);
  // The second verdict for 0 and the one for 99 are invalid. Numbers 2, 0 and 1 stand for
  // positions 7, 4 and 0, which come out sorted, and the other 7 of 10 are missing.
  EXPECT_EQ(got.invalid, 2u);
  EXPECT_EQ(got.missing, 7u);
  const std::vector<PlacedVerdict> want = {{0, "maybe", ""}, {4, "no", "b"}, {7, "yes", "a"}};
  EXPECT_EQ(got.verdicts, want);
}

TEST(JudgeSnapshotDigest, DigestsTheCanonicalTextOfTheBatch) {
  // Known digests of the written texts (sha256sum of the same bytes).
  EXPECT_EQ(judge_snapshot_digest(build_judge_items({})),
            "d8f3c32633c80bc56b7d1e9fc71838a752a75dc24058576a4becb29b1068688e");
  const JudgeFile one[] = {{"b.txt", 1, std::nullopt, {}, std::nullopt}};
  EXPECT_EQ(judge_snapshot_digest(build_judge_items(one)),
            "f0df743f29a18aa52fe0501895a024940083c4776fd43061d9c19fcc9bd2ac7c");
}

TEST(JudgeSnapshotDigest, FollowsWhatIsSent) {
  const JudgeFile a{"a.txt", 1, 1'000, {{3, "line"}}, std::string("head a")};
  const JudgeFile b{"b.txt", 2, std::nullopt, {}, std::nullopt};
  const auto digest = [](std::vector<JudgeFile> files) {
    return judge_snapshot_digest(build_judge_items(files));
  };
  const std::string base = digest({a, b});
  EXPECT_EQ(base, digest({a, b}));
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  JudgeFile new_head = a;
  new_head.head = "head A";
  JudgeFile new_line = a;
  new_line.snippets[0].text = "Line";
  JudgeFile new_size = a;
  new_size.size = 3;
  JudgeFile new_date = a;
  // 90,000,000 ms is 25 hours, which moves the date to 1970-01-02. A change within the same day
  // would leave the item and the digest as they were.
  new_date.modified = 90'000'000;
  for (const auto& changed : {digest({b, a}), digest({a}), digest({new_head, b}),
                              digest({new_line, b}), digest({new_size, b}), digest({new_date, b})})
    EXPECT_NE(changed, base);
  JudgeItems skipped = build_judge_items(std::vector<JudgeFile>{a, b});
  // The rows stay the same here, so this shows that the count of skipped files is part of the
  // digest by itself.
  ++skipped.skipped;
  EXPECT_NE(judge_snapshot_digest(skipped), base);
}

}  // namespace
}  // namespace tw::ai
