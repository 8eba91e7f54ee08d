#include "core/lister/find.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "core/lister/code_pages_testing.h"

namespace tw::lister {
namespace {

using namespace std::string_literals;
using tw::testing::TempDir;

using testing::kUs;

TEST(FindInLine, CaseWordsAndUtf16Columns) {
  using Match = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    std::string text, needle;
    bool match_case, whole_word, last;
    Match want;
  };
  const Case cases[] = {
      {"strasse", "STRASSE", false, false, false, Match({0, 7})},
      // One character against two: lowering never changes the count.
      {"straße", "STRASSE", false, false, false, std::nullopt},
      {"Strasse", "strasse", true, false, false, std::nullopt},
      {"a cat.", "cat", false, true, false, Match({2, 3})},
      {"cat_", "cat", false, true, false, std::nullopt},
      {"catalog", "cat", false, true, false, std::nullopt},
      {"貓cat", "cat", false, true, false, std::nullopt},
      {"(cat)", "cat", false, true, false, Match({1, 3})},
      {"cat cat", "cat", false, false, true, Match({4, 3})},
      // After an emoji the column is one unit further than its character count.
      {"\xF0\x9F\x98\x80x", "x", false, false, false, Match({2, 1})},
      // The length is the original text's: İ lowers to two characters, so it stays İ.
      {"\xC4\xB0stanbul", "\xC4\xB0STANBUL", false, false, false, Match({0, 8})},
      {"ÉCOLE", "école", false, false, false, Match({0, 5})},
      {"", "x", false, false, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_in_line(c.text, c.needle, c.match_case, c.whole_word, c.last), c.want)
        << c.text << " / " << c.needle;
}

class Find : public ::testing::Test {
 protected:
  std::string file(std::string_view bytes) {
    const std::string path = dir_ / ("f" + std::to_string(++files_));
    tw::testing::write_text(path, bytes);
    return path;
  }
  TempDir dir_;
  int files_ = 0;
};

// The byte sieve tests many places at once: a match at any place of a long line (on either
// side of the sieve's blocks, at the very end) and one near-miss per line are told apart, with
// case kept or ignored.
TEST_F(Find, SieveFindsEveryPlaceOfALongLine) {
  const std::string filler(80, 'e');
  for (const bool match_case : {true, false}) {
    for (std::size_t at : {0, 1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 74}) {
      // "Ne..le" nearly matches everywhere in a line of "e"; the needle itself sits at `at`.
      std::string line = filler;
      line.replace(at, 6, match_case ? "Needle" : "nEEdlE");
      line.replace(at >= 20 ? 2 : 40, 6, "Neeble");
      const std::string path = file("x\n" + line + "\n");
      auto step = view_find_step(
          path, {.needle = "Needle", .match_case = match_case, .limit = UINT64_MAX}, kUs);
      ASSERT_TRUE(step);
      ASSERT_TRUE(step->hit) << at << " " << match_case;
      EXPECT_EQ(step->hit->line_start, 2u);
      EXPECT_EQ(step->hit->col, at) << match_case;
    }
    const std::string path = file(filler + "Needl\n");
    auto none = view_find_step(
        path, {.needle = "Needle", .match_case = match_case, .limit = UINT64_MAX}, kUs);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->hit);
  }
}

TEST_F(Find, EmptyNeedleAndEmptyStretches) {
  const std::string path = file("abc\n");
  auto empty = view_find_step(path, {.needle = "", .origin = 7, .limit = 100}, kUs);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->hit);
  EXPECT_EQ(empty->next, 7u);
  EXPECT_TRUE(empty->done);

  auto past = view_find_step(path, {.needle = "a", .origin = 3, .limit = 2}, kUs);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->next, 2u);
  EXPECT_TRUE(past->done);
  past = view_find_step(path, {.needle = "a", .origin = 9, .limit = 50}, kUs);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->next, 4u);
  EXPECT_TRUE(past->done);

  auto refused = view_find_step(path, {.needle = "a", .encoding = "ansi"}, kUs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "不支援的編碼:ansi");
}

TEST_F(Find, ForwardStepsThroughTheBudget) {
  std::string text;
  while (text.size() < 200000) text += "nothing to see on this line\n";
  const std::uint64_t at = text.size();
  text += "here is the \xE2\x9C\x93 mark\n";
  const std::string path = file(text);
  FindArgs args{.needle = "MARK", .origin = 0, .limit = text.size(), .budget = 1000};
  std::optional<FindHit> hit;
  int steps = 0;
  while (!hit && steps < 10) {
    auto step = view_find_step(path, args, kUs);
    ASSERT_TRUE(step) << step.error().message;
    ++steps;
    EXPECT_EQ(step->encoding, "UTF-8");
    if (step->hit) {
      hit = step->hit;
      break;
    }
    ASSERT_FALSE(step->done);
    ASSERT_GT(step->next, args.origin);
    args.origin = step->next;
  }
  // A budget below 64 KiB searches 64 KiB: four steps over 200 KB.
  EXPECT_EQ(steps, 4);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (FindHit{at, 14, 4}));

  auto none = view_find_step(
      path, {.needle = "absent", .origin = 0, .limit = text.size(), .budget = 1 << 24}, kUs);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->hit);
  EXPECT_TRUE(none->done);
  EXPECT_EQ(none->next, text.size());
}

TEST_F(Find, BackwardFindsTheLastMatchThenEarlierOnes) {
  std::string text = "needle one\n";
  while (text.size() < 150000) text += "filler filler filler\n";
  const std::uint64_t second = text.size();
  text += "needle two needle\nend\n";
  const std::string path = file(text);
  auto step = view_find_step(
      path, {.needle = "needle", .origin = text.size(), .limit = 0, .backward = true, .budget = 0},
      kUs);
  ASSERT_TRUE(step);
  ASSERT_TRUE(step->hit);
  EXPECT_EQ(*step->hit, (FindHit{second, 11, 6}));
  EXPECT_FALSE(step->done);
  std::uint64_t origin = step->next;
  std::optional<FindHit> earlier;
  for (int i = 0; i < 5 && !earlier; ++i) {
    step = view_find_step(
        path, {.needle = "needle", .origin = origin, .limit = 0, .backward = true}, kUs);
    ASSERT_TRUE(step);
    earlier = step->hit;
    origin = step->next;
  }
  ASSERT_TRUE(earlier);
  EXPECT_EQ(*earlier, (FindHit{0, 0, 6}));
}

// A match across the cut of a line longer than 256 KiB is found in the overlap.
TEST_F(Find, NeedleAcrossTheCutOfAVeryLongLine) {
  std::string text(600000, 'a');
  text.replace(262140, 6, "NEEDLE");
  const std::string path = file(text);
  auto step = view_find_step(
      path, {.needle = "needle", .origin = 0, .limit = text.size(), .budget = 1 << 24}, kUs);
  ASSERT_TRUE(step);
  ASSERT_TRUE(step->hit);
  EXPECT_EQ(step->hit->line_start + step->hit->col, 262140u);
  EXPECT_GT(step->hit->line_start, 0u);
}

TEST_F(Find, Utf16FileColumnsCountUnits) {
  std::string text = "\xFF\xFE";
  text += "a\0\n\0"s;
  text +=
      "\x3D\xD8\x00\xDE"
      "x\0\n\0"s;  // 😀x
  const std::string path = file(text);
  auto step = view_find_step(path, {.needle = "X", .origin = 0, .limit = text.size()}, kUs);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->encoding, "UTF-16 LE");
  ASSERT_TRUE(step->hit);
  EXPECT_EQ(*step->hit, (FindHit{6, 2, 1}));
}

// The hex view's byte search, over a file of three windows (1 MiB plus the pattern each) with
// the pattern placed where the windows meet.
TEST_F(Find, BytesAcrossWindowEdgesBothWays) {
  constexpr std::uint64_t kMiB = 1048576;
  const std::string pattern = "\x00\xFF\x7F\x80"s;
  std::string bytes(3 * kMiB, 'x');
  // Straddles the end of the first forward window from 11 (1 MiB + 4 bytes long).
  const std::uint64_t across_forward = 11 + kMiB + 4 - 2;
  // Straddles the start of the first backward window from the end (it starts 1 MiB + 4 bytes
  // before the end).
  const std::uint64_t across_backward = 3 * kMiB - kMiB - 4 - 2;
  bytes.replace(across_forward, 4, pattern);
  bytes.replace(across_backward, 4, pattern);
  bytes.replace(10, 4, pattern);
  const std::string path = file(bytes);

  struct Case {
    std::string pattern;
    std::uint64_t from;
    bool backward;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {pattern, 0, false, 10},
      {pattern, 10, false, 10},
      {pattern, 11, false, across_forward},
      {pattern, across_forward + 1, false, across_backward},
      {pattern, across_backward + 1, false, std::nullopt},
      {pattern, 3 * kMiB, false, std::nullopt},
      {pattern, 5 * kMiB, false, std::nullopt},
      // Backward: the last match that ends at or before `from`.
      {pattern, 3 * kMiB, true, across_backward},
      {pattern, 5 * kMiB, true, across_backward},
      {pattern, across_backward + 3, true, across_forward},
      {pattern, across_backward + 4, true, across_backward},
      {pattern, across_forward + 3, true, 10},
      {pattern, 13, true, std::nullopt},
      {pattern, 14, true, 10},
      {pattern, 0, true, std::nullopt},
      // Nothing like it anywhere, either way; an empty pattern finds nothing.
      {"\x01\x02\x03", 0, false, std::nullopt},
      {"\x01\x02\x03", 3 * kMiB, true, std::nullopt},
      {"", 0, false, std::nullopt},
      {"", 3 * kMiB, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = find_bytes(path, c.pattern, c.from, c.backward);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want) << "from " << c.from << (c.backward ? " backward" : " forward")
                            << ", pattern of " << c.pattern.size();
  }
  // Zero bytes are bytes like any other; a missing file is an error, not "not found".
  const std::string small = file(
      "ab\x00"
      "cd"s);
  EXPECT_EQ(*find_bytes(small,
                        "\x00"
                        "c"s,
                        0, false),
            2u);
  EXPECT_FALSE(find_bytes(dir_ / "missing", "a", 0, false));
}

// The short text of a file reads in the encoding the interface language settles.
TEST_F(Find, ShortLegacyTextFoundInTheEncodingTheLanguageSettles) {
  // "中文测试文件" in GBK: alone, the detector makes KOI8-R of it.
  const std::string path = file("\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\xCE\xC4\xBC\xFE");
  auto step =
      view_find_step(path, {.needle = "测试", .origin = 0, .limit = 100, .language = "zh-TW"}, kUs);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->encoding, "GBK");
  ASSERT_TRUE(step->hit);
  EXPECT_EQ(step->hit->col, 2u);
}

}  // namespace
}  // namespace tw::lister
