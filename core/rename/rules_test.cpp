/*
 * Checks range parsing, template expansion and the complete renaming of one item, mostly through
 * tables that pair an input with its expected output. The lower tests call parse_char_range and
 * expand_name_mask directly, while the NewNameFor tests build a RenameRules value and go through
 * new_name_for, so they also cover the splitting of the extension and the order of the rule parts.
 * Date output depends on the process time zone, so a Utc object has to live as long as date tokens
 * are being expanded.
 */
#include "core/rename/rules.h"

#include <gtest/gtest.h>

#include <ctime>

#include "core/rename/exif_fixture.h"

namespace tw::rename {
namespace {

// Date tokens show local time: the tests pin the zone.
struct Utc : testing::ScopedZone {
  Utc() : ScopedZone("UTC0") {}
};

TEST(ParseCharRange, FormsAndRefusals) {
  using R = std::optional<CharRange>;
  // A single position fills both ends, while an open side stays nullopt, so "-" equals the whole
  // range. The two twenty-digit rows sit on either side of the 64-bit limit: UINT64_MAX is taken
  // and one more refuses the text instead of wrapping.
  const std::pair<std::string_view, R> cases[] = {
      {"", CharRange{}},
      {"2", CharRange{2, 2}},
      {"+2", CharRange{2, 2}},
      {"1-3", CharRange{1, 3}},
      {"3-", CharRange{3, std::nullopt}},
      {"-2", CharRange{std::nullopt, 2}},
      {"-", CharRange{}},
      {"18446744073709551615", CharRange{UINT64_MAX, UINT64_MAX}},
      {"18446744073709551616", std::nullopt},
      {"+", std::nullopt},
      {"1-+", std::nullopt},
      {"1-2-3", std::nullopt},
      {"1-x", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_char_range(text), expected) << text;
}

TEST(ExpandNameMask, TokensEscapesAndText) {
  // 1714558830000 ms gives 10:20:30 only at offset zero, so this object must outlive the loop
  // below.
  Utc utc;
  // 2024-05-01 10:20:30 UTC
  const MaskValues v{"Straße", "jpeg", 7, 3, 1714558830000, "trip"};
  // Positions count characters, not bytes: ß is two bytes in UTF-8 but one position, so [N5-99]
  // gives "ße" with the end cut to the sixth character. Position 0 and a reversed range are valid
  // tokens that yield nothing, whereas a malformed range such as [N1-x] stays as text. In "[[N]]"
  // the doubled brackets stand for literal ones, which is why the token inside is not expanded.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[N]", "Straße"},
      {"[N1-3]", "Str"},
      {"[N3-]", "raße"},
      {"[N-2]", "St"},
      {"[N2]", "t"},
      {"[N0]", ""},
      {"[N5-99]", "ße"},
      {"[N4-2]", ""},
      {"[E]", "jpeg"},
      {"[E1-2]", "jp"},
      {"[C]", "007"},
      {"[Y]-[M]-[D] [h].[m].[s]", "2024-05-01 10.20.30"},
      {"[P]_[N]", "trip_Straße"},
      {"[[N]]", "[N]"},
      {"[Q]", "[Q]"},
      {"[Q]]", "[Q]"},
      {"[]", "[]"},
      {"[CC]", "[CC]"},
      {"[N1-x]", "[N1-x]"},
      {"a[", "a["},
      {"a]b", "a]b"},
      {"[[[N]", "[Straße"},
      {"[n]", "[n]"},
  };
  for (const auto& [mask, expected] : cases) EXPECT_EQ(expand_name_mask(mask, v), expected) << mask;
}

TEST(ExpandNameMask, CounterWidthAndSign) {
  // The width is a minimum and includes the sign: -5 at width 3 becomes "-05", while 123 at width
  // 2 is not cut. INT64_MIN has no positive counterpart in 64 bits, so formatting must not simply
  // negate the value.
  const std::tuple<std::int64_t, std::uint64_t, std::string_view> cases[] = {
      {5, 0, "5"},          {5, 1, "5"},   {-5, 3, "-05"}, {-5, 1, "-5"},
      {123, 2, "123"},      {0, 4, "0000"}, {INT64_MIN, 1, "-9223372036854775808"},
  };
  for (const auto& [counter, digits, expected] : cases)
    EXPECT_EQ(expand_name_mask("[C]", {"", "", counter, digits, {}, ""}), expected);
  // Widths beyond 16 bits are held to the widest that can be honoured.
  EXPECT_EQ(expand_name_mask("[C]", {"", "", 1, UINT64_MAX, {}, ""}).size(), kMaxCounterDigits);
}

TEST(ExpandNameMask, DateTokensWithoutATimeStayText) {
  // A token without a value is copied, and the tokens after it are still expanded.
  EXPECT_EQ(expand_name_mask("[Y]-[N]", {"a", "", 1, 1, std::nullopt, ""}), "[Y]-a");
}

struct NameCase {
  std::string_view old_name;
  bool is_dir;
  RenameRules rules;
  std::string_view expected;
};

// Starts from the defaults, so a case states only what it changes. The change runs before the
// return, which lets the callers below capture their parameters by reference.
RenameRules rules_with(auto&& change) {
  RenameRules r;
  change(r);
  return r;
}

TEST(NewNameFor, RuleParts) {
  Utc utc;
  auto mask = [](std::string n, std::string e = "[E]") {
    return rules_with([&](RenameRules& r) { r.name_mask = n, r.ext_mask = e; });
  };
  // In regex mode $1 ends at its digits, so "#$1x" inserts group 1 and then an x; $$ is one dollar
  // sign, an unknown group is empty and an incomplete reference stays as text. A plain search
  // copies "$1" unchanged.
  auto find = [](std::string s, std::string rep, bool regex, bool match_case) {
    return rules_with([&](RenameRules& r) {
      r.search = s, r.replace = rep, r.use_regex = regex, r.match_case = match_case;
    });
  };
  // Title case starts a new word after a space, hyphen, underscore, apostrophe or full stop, but
  // not after a digit, hence "3rd".
  auto cased = [](CaseMode m) { return rules_with([&](RenameRules& r) { r.case_mode = m; }); };
  // Only the last full stop splits off an extension, and neither a leading one nor one in a
  // folder's name does. Find and replace then sees the joined name, so replacing "." also changes
  // the one before "txt". For "x*" on "abxd" the empty matches before a and b each insert a
  // hyphen, the x is replaced by one, and the empty matches before d and at the end add two more.
  const NameCase cases[] = {
      // defaults keep every name, except a final full stop, which is lost
      {"report.txt", false, {}, "report.txt"},
      {"a.", false, {}, "a"},
      {".gitignore", false, {}, ".gitignore"},
      {"archive.tar.gz", false, mask("[N]", "x[E]"), "archive.tar.xgz"},
      {"trip.2024", true, mask("[N]_old", "zip"), "trip.2024_old"},
      {"a.txt", false, mask("[N]", ""), "a"},
      {".gitignore", false, mask("[N]", "[E]"), ".gitignore"},
      {"a.txt", false, mask("[P]-[N]"), "photos-a.txt"},
      // find and replace
      {"a12b.txt", false, find("(\\d+)", "#$1x", true, false), "a#12xb.txt"},
      {"a12b.txt", false, find("(\\d+)", "${1}x$$", true, false), "a12x$b.txt"},
      {"a12b.txt", false, find("(?P<n>\\d+)", "[$n][${n}][$9][$][${]", true, false),
       "a[12][12][][$][${]b.txt"},
      {"aAa.txt", false, find("A", "-", false, false), "---.txt"},
      {"aAa.txt", false, find("A", "-", false, true), "a-a.txt"},
      {"ÄB.txt", false, find("äb", "$1", false, false), "$1.txt"},
      {"a.b.txt", false, find(".", "_", false, true), "a_b_txt"},
      {"ab", false, find(".", "_", true, false), "__"},
      {"abxd", false, find("x*", "-", true, true), "-a-b--d-"},
      {"ÄBÄ", false, find("ä", "x", true, false), "xBx"},
      // letter case of the whole name, extension included
      {"o'neil-SMITH ii.TXT", false, cased(CaseMode::Title), "O'Neil-Smith Ii.Txt"},
      {"hello_wORLD-x 3rd", true, cased(CaseMode::Title), "Hello_World-X 3rd"},
      {"straße.txt", false, cased(CaseMode::Upper), "STRASSE.TXT"},
      {"ΟΔΟΣ.TXT", false, cased(CaseMode::Lower), "οδοσ.txt"},  // a cased letter follows
      {"ΟΔΟΣ", true, cased(CaseMode::Lower), "οδος"},
      {"mY FILE.TXT", false, cased(CaseMode::Sentence), "My file.txt"},
      // templates, then find and replace, then letter case
      {"a.txt", false,
       rules_with([](RenameRules& r) {
         // The template gives "x_a.txt", the search turns it into "y-a.txt", and the case change
         // comes last. The search can match only because the template has already added the "x_".
         r.name_mask = "x_[N]", r.search = "X_", r.replace = "y-", r.case_mode = CaseMode::Upper;
       }),
       "Y-A.TXT"},
  };
  for (const auto& c : cases) {
    auto name = new_name_for(c.old_name, c.is_dir, "photos", std::nullopt, 0, c.rules);
    // Stops the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(name) << c.old_name << ": " << name.error().message;
    EXPECT_EQ(*name, c.expected) << c.old_name;
  }
}

TEST(NewNameFor, CounterFollowsThePositionAndWraps) {
  auto rules = rules_with([](RenameRules& r) {
    r.name_mask = "IMG_[C]";
    // The value is start plus index times step: 10, then 5, then 0, padded to three digits.
    r.counter = {10, -5, 3};
  });
  EXPECT_EQ(*new_name_for("a.jpg", false, "", {}, 0, rules), "IMG_010.jpg");
  EXPECT_EQ(*new_name_for("b.jpg", false, "", {}, 1, rules), "IMG_005.jpg");
  EXPECT_EQ(*new_name_for("c.png", false, "", {}, 2, rules), "IMG_000.png");
  // At index 1 the sum passes INT64_MAX and is expected to wrap to INT64_MIN.
  rules.counter = {INT64_MAX, 1, 1};
  EXPECT_EQ(*new_name_for("a", true, "", {}, 1, rules), "IMG_-9223372036854775808");
}

TEST(NewNameFor, APatternThatDoesNotCompileIsTheError) {
  auto rules = rules_with([](RenameRules& r) { r.search = "(a", r.use_regex = true; });
  auto name = new_name_for("a.txt", false, "", {}, 0, rules);
  ASSERT_FALSE(name);
  EXPECT_TRUE(name.error().message.starts_with("規則運算式錯誤: ")) << name.error().message;
  // The message must carry some detail after the fixed prefix.
  EXPECT_GT(name.error().message.size(), std::string_view("規則運算式錯誤: ").size());
  // Back-references are not part of the pattern language.
  rules.search = "(a)\\1";
  EXPECT_FALSE(new_name_for("aa", true, "", {}, 0, rules));
}

}  // namespace
}  // namespace tw::rename
