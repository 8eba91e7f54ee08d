/*
 * Checks how groups of identical files become a numbered request, and how the model's choices are
 * mapped back to the caller's groups. The tests build small groups with the helper below, compare
 * the JSON byte for byte, then feed hand-written replies to the parser and to the join step.
 * Between them they pin the limits, the renumbering of groups and the counting of unusable
 * choices.
 */
#include "core/ai/features/dedupe.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

GroupIn group(std::size_t files, std::size_t path_chars = 5) {
  GroupIn g;
  g.size = 100;
  for (std::size_t i = 0; i < files; ++i)
    g.files.push_back({std::string(path_chars, 'a' + char(i % 26)), std::nullopt});
  return g;
}

TEST(BuildDedupeGroups, NumbersTheGroupsItTakes) {
  GroupIn two = group(2);
  two.files[0].path = std::string(300, 'q');
  // Midnight UTC on 5 March 2024, which the request shows as a bare date.
  two.files[1].modified = 1'709'596'800'000;
  const GroupIn groups[] = {group(1), group(13), two};
  const DedupeBatch got = build_dedupe_groups(groups);
  // Only the group of 13 counts as too big; the single-file group is left out without being
  // counted.
  EXPECT_EQ(got.skipped_big, 1u);
  EXPECT_EQ(got.skipped_over_limit, 0u);
  EXPECT_EQ(got.positions, std::vector<std::size_t>{2});
  const std::string file0 = R"([0,")" + std::string(200, 'q') + R"(",""])";
  const std::string file1 = R"([1,"bbbbb","2024-03-05"])";
  EXPECT_EQ(got.json,
            R"({"groups":[{"bytes":100,"files":[)" + file0 + "," + file1 + R"(],"g":0}]})");
  // The byte count covers the file entries only, here 209 + 24 = 233, without the separating comma
  // or the group's wrapper.
  EXPECT_EQ(got.bytes, file0.size() + file1.size());

  const auto m = dedupe_prompt(got, "English");
  EXPECT_EQ(kDedupeSystemPrompt.size(), 1235u);
  EXPECT_EQ(m[1].content, R"({"groups":[{"bytes":100,"files":[)" + file0 + "," + file1 +
                              R"(],"g":0}],"language":"English"})");
}

TEST(BuildDedupeGroups, KeepsWithinTheGroupAndByteLimits) {
  const std::vector<GroupIn> many(151, group(2));
  const DedupeBatch capped = build_dedupe_groups(many);
  EXPECT_EQ(capped.positions.size(), 150u);
  EXPECT_EQ(capped.skipped_over_limit, 1u);

  // Groups of 12 files with paths of 200 three-byte characters come to about 7,300 bytes each:
  // the ninth passes 60,000 bytes and is left out, a small group after it is still sent.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xe5\xad\x97";
  GroupIn big = group(12);
  for (auto& f : big.files) f.path = wide;
  std::vector<GroupIn> groups(9, big);
  groups.push_back(group(2));
  const DedupeBatch fit = build_dedupe_groups(groups);
  // Eight big groups use about 58,500 bytes, so the two short entries of group 9 still fit. It is
  // sent as g 8, because numbers run over the groups taken.
  EXPECT_EQ(fit.positions, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 9}));
  EXPECT_EQ(fit.skipped_over_limit, 1u);
  EXPECT_LE(fit.bytes, kMaxDedupeBytes);
  EXPECT_NE(fit.json.find(R"("g":8}]})"), std::string::npos);
}

TEST(ParseDedupeReply, ReadsChoicesAndTheirReasons) {
  // Numbers may come as text with spaces or a plus sign; entries lacking a usable g or f are
  // dropped.
  auto got = parse_dedupe_reply(R"({"keep":[
      {"g":" 1 ","f":"+0","why":"  organised home  "}, {"g":0,"f":1}, {"g":2}, {"f":1},
      {"g":"x","f":0}]})");
  ASSERT_TRUE(got) << got.error().detail;
  const std::vector<DedupeKeep> want = {{1, 0, "organised home"}, {0, 1, ""}};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(parse_dedupe_reply(R"({"picks":[]})").error(), AiError::parse("缺少 keep 陣列"));
}

TEST(ApplyDedupeKeep, CountsWhatCannotBeAPick) {
  const GroupIn groups[] = {group(2), group(3), group(2)};
  // g 2 stands for the group at 1, which has three files, so f 2 is valid there but not for g 0.
  const std::vector<std::size_t> positions = {0, 2, 1};
  const std::vector<DedupeKeep> keep = {{2, 2, "last file of group at 1"},
                                        {0, 2, "f beyond the group"},
                                        {5, 0, "g beyond"},
                                        {2, 0, "second for g 2"},
                                        {1, 1, "x"}};
  const DedupeOutcome got = apply_dedupe_keep(positions, groups, keep);
  EXPECT_EQ(got.invalid, 3u);
  // g 0 had only an invalid choice, so it counts as missing too.
  EXPECT_EQ(got.missing, 1u);
  const std::vector<DedupePick> want = {{1, 2, "last file of group at 1"}, {2, 1, "x"}};
  EXPECT_EQ(got.picks, want);
}

}  // namespace
}  // namespace tw::ai
