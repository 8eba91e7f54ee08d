/*
 * Builds matchers from queries that set only the name and its two switches, then asks them about
 * single names held in memory. A table pairs patterns with names they must match and must miss;
 * two further tests cover texts that leave no pattern at all and expressions that RE2 refuses.
 */
#include "core/search/matchers.h"

#include <gtest/gtest.h>

namespace tw::search {
namespace {

TEST(NameMatchers, PatternsAndNames) {
  struct Case {
    std::string name;
    bool regex;
    bool case_sensitive;
    std::vector<std::string> match, miss;
  };
  // A '?' takes one character, not one byte: "a?c" matches the name whose middle is the two-byte
  // é, yet misses "abbc". That literal is split before its c because the hex escape would
  // otherwise read c as another digit.
  const Case cases[] = {
      {"*.txt; *.md", false, false, {"a.txt", "b.MD", ".md"}, {"a.txt.bak", "txt"}},
      {"rep", false, false, {"report.pdf", "PREP"}, {"re-p"}},
      {"rep", false, true, {"report.pdf"}, {"REPORT"}},
      {"a?c", false, false, {"abc", "a\xC3\xA9" "c"}, {"ac", "abbc", "xabc"}},
      // Without the regex switch every other character is itself.
      {"a(b", false, false, {"xa(by"}, {"ab"}},
      {"1+1.txt", false, false, {"1+1.txt"}, {"11.txt", "1+1xtxt"}},
      {"^re.*\\.pdf$", true, false, {"report.PDF"}, {"a report.pdf", "report.pdf.x"}},
      {"  *.log  ", false, false, {"x.log"}, {"x.logs"}},
      // Names may hold any character, a line feed too.
      {"a*b", false, false, {"a\nb"}, {"a\nc"}},
  };
  for (const auto& c : cases) {
    SearchQuery q;
    q.name = c.name;
    q.name_regex = c.regex;
    q.case_sensitive = c.case_sensitive;
    auto m = NameMatchers::build(q);
    ASSERT_TRUE(m) << c.name << ": " << m.error().message;
    for (const auto& n : c.match) EXPECT_TRUE(m->matches(n)) << c.name << " ~ " << n;
    for (const auto& n : c.miss) EXPECT_FALSE(m->matches(n)) << c.name << " !~ " << n;
  }
}

TEST(NameMatchers, EmptyPatternsMatchEverything) {
  for (std::string text : {"", "   ", " ; ;; ", "\t"}) {
    SearchQuery q;
    q.name = text;
    auto m = NameMatchers::build(q);
    ASSERT_TRUE(m);
    // Checked apart from matches(), since a leftover pattern that accepts everything would pass
    // the next line too.
    EXPECT_TRUE(m->empty()) << "[" << text << "]";
    EXPECT_TRUE(m->matches("anything"));
  }
}

TEST(NameMatchers, BadRegexIsAClearError) {
  SearchQuery q;
  q.name = "a(b";
  q.name_regex = true;
  auto m = NameMatchers::build(q);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().message.starts_with(kBadPatternText)) << m.error().message;
  EXPECT_NE(m.error().message.find("missing )"), std::string::npos) << m.error().message;

  // A pattern too large to compile is refused, not run.
  q.name = "((a{100}){100}){100}";
  // The regex switch is still set from above. The nested counts multiply to 100 × 100 × 100 =
  // 1,000,000 copies of a.
  auto big = NameMatchers::build(q);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().message.starts_with(kBadPatternText)) << big.error().message;
}

}  // namespace
}  // namespace tw::search
