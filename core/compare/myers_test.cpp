#include "core/compare/myers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tw::compare {
namespace {

using Seq = std::vector<std::uint32_t>;
const auto kFar = DiffClock::now() + std::chrono::hours(1);

// Rebuilds the right side from the left through the script, and counts its edits.
std::size_t apply_and_count(const Seq& a, const Seq& b, const std::vector<DiffOp>& ops) {
  Seq out;
  std::size_t i = 0, j = 0, edits = 0;
  for (const auto& op : ops) {
    EXPECT_EQ(op.left_start, i);
    EXPECT_EQ(op.right_start, j);
    if (op.tag == DiffTag::Equal) {
      EXPECT_EQ(op.left_len, op.right_len);
      for (std::size_t k = 0; k < op.left_len; ++k) EXPECT_EQ(a[i + k], b[j + k]);
    } else {
      edits += op.left_len + op.right_len;
    }
    for (std::size_t k = 0; k < op.right_len; ++k) out.push_back(b[j + k]);
    i += op.left_len;
    j += op.right_len;
  }
  EXPECT_EQ(i, a.size());
  EXPECT_EQ(out, b);
  return edits;
}

std::size_t lcs(const Seq& a, const Seq& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = a.size(); i-- > 0;)
    for (std::size_t j = b.size(); j-- > 0;)
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
  return t[0][0];
}

TEST(Myers, RandomScriptsAreValidAndMinimal) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    Seq a(rng() % 30), b(rng() % 30);
    const unsigned alphabet = 1 + rng() % 4;
    for (auto& x : a) x = rng() % alphabet;
    for (auto& x : b) x = rng() % alphabet;
    const auto ops = diff_sequences(a, b, kFar);
    const auto edits = apply_and_count(a, b, ops);
    // No two changes are left side by side, and none is split by a run it could slide over.
    for (std::size_t k = 1; k < ops.size(); ++k)
      EXPECT_TRUE(ops[k].tag == DiffTag::Equal || ops[k - 1].tag == DiffTag::Equal);
    EXPECT_EQ(edits, a.size() + b.size() - 2 * lcs(a, b)) << "round " << round;
  }
}

// Elements found on one side only are set aside before the search; the scripts stay valid and
// minimal with such elements mixed in anywhere, in long common runs and values of any size.
TEST(Myers, ScriptsWithElementsOfOneSideOnly) {
  std::mt19937 rng(13);
  for (int round = 0; round < 400; ++round) {
    Seq a(rng() % 40), b(rng() % 40);
    const unsigned alphabet = 1 + rng() % 4;
    // Shared values are small; a value of one side only is large, above the bitmap at times.
    const std::uint32_t base = round % 2 ? 0xFFFF0000u : 1000u;
    for (auto& x : a) x = rng() % 3 == 0 ? base + rng() % 1000 : rng() % alphabet;
    for (auto& x : b) x = rng() % 3 == 0 ? base + 1000 + rng() % 1000 : rng() % alphabet;
    if (round % 4 == 0) {
      // A common head before the rest.
      const Seq head{7, 7, 8};
      a.insert(a.begin(), head.begin(), head.end());
      b.insert(b.begin(), head.begin(), head.end());
    }
    const auto ops = diff_sequences(a, b, kFar);
    EXPECT_EQ(apply_and_count(a, b, ops), a.size() + b.size() - 2 * lcs(a, b)) << "round " << round;
  }
  // Every line rewritten in a long text: the rewritten ones pair up as replacements.
  Seq a, b;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    a.push_back(i);
    b.push_back(i % 97 == 0 ? 100000 + i : i);
  }
  const auto ops = diff_sequences(a, b, kFar);
  EXPECT_EQ(apply_and_count(a, b, ops), 2u * 31);
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(),
                          [](const DiffOp& op) { return op.tag == DiffTag::Replace; }),
            31);
}

TEST(Myers, ReplacementsAndGroupedRuns) {
  struct Case {
    const char* name;
    Seq a, b;
    std::vector<DiffOp> want;
  };
  const Case cases[] = {
      {"one line replaced",
       {1, 2, 3},
       {1, 9, 3},
       {{DiffTag::Equal, 0, 1, 0, 1},
        {DiffTag::Replace, 1, 1, 1, 1},
        {DiffTag::Equal, 2, 1, 2, 1}}},
      {"two by three",
       {1, 2, 3, 4},
       {1, 7, 8, 9, 4},
       {{DiffTag::Equal, 0, 1, 0, 1},
        {DiffTag::Replace, 1, 2, 1, 3},
        {DiffTag::Equal, 3, 1, 4, 1}}},
      {"insertion only",
       {1, 2},
       {1, 5, 2},
       {{DiffTag::Equal, 0, 1, 0, 1}, {DiffTag::Insert, 1, 0, 1, 1}, {DiffTag::Equal, 1, 1, 2, 1}}},
      // Two changes split by a run that one of them can slide over become one.
      {"joined over a repeat",
       {1, 2, 3, 2, 3, 4},
       {1, 9, 2, 3, 8, 4},
       {{DiffTag::Equal, 0, 1, 0, 1},
        {DiffTag::Insert, 1, 0, 1, 1},
        {DiffTag::Equal, 1, 2, 2, 2},
        {DiffTag::Replace, 3, 2, 4, 1},
        {DiffTag::Equal, 5, 1, 5, 1}}},
      {"both empty", {}, {}, {}},
      {"left empty", {}, {4, 5}, {{DiffTag::Insert, 0, 0, 0, 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(diff_sequences(c.a, c.b, kFar), c.want) << c.name;
}

TEST(Myers, PastTheDeadlineTheMiddleBecomesOneReplacement) {
  const Seq a{1, 2, 3, 4, 5, 9}, b{1, 3, 2, 5, 4, 9};
  const auto ops = diff_sequences(a, b, DiffClock::now() - std::chrono::seconds(1));
  const std::vector<DiffOp> want{
      {DiffTag::Equal, 0, 1, 0, 1}, {DiffTag::Replace, 1, 4, 1, 4}, {DiffTag::Equal, 5, 1, 5, 1}};
  EXPECT_EQ(ops, want);
}

}  // namespace
}  // namespace tw::compare
