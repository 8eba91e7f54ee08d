/*
 * Runs a table of word lists through join_ocr_words and compares each joined line with the
 * expected text.
 */
#include "core/ocr/engine/words.h"

#include <gtest/gtest.h>

namespace tw::ocr {
namespace {

TEST(JoinOcrWords, SpacesBetweenLatinWordsNoneBetweenChineseAndFullWidthPunctuation) {
  // In the "?", "!" row the second mark widens only because the first has already become U+FF1F,
  // which counts as CJK. A leading "," has nothing before it and stays ASCII.
  struct Case {
    std::vector<std::string> words;
    std::string_view want;
  } cases[] = {
      {{"Hello", "world"}, "Hello world"},
      {{"中文", "測試"}, "中文測試"},
      {{"中文", "Windows"}, "中文 Windows"},
      {{"中文", ","}, "中文\uFF0C"},
      {{"中文", "."}, "中文\u3002"},
      {{"中文", "?", "!"}, "中文\uFF1F\uFF01"},
      {{"Hello", ","}, "Hello ,"},
      {{"中文", ")"}, "中文)"},
      {{"中文", "]"}, "中文]"},
      {{"中文", "("}, "中文 ("},
      {{"Hello", "\uFF08"}, "Hello\uFF08"},
      {{"Hello", "\u3001"}, "Hello\u3001"},
      {{"Hello", "\uFF10"}, "Hello \uFF10"},
      {{"", "  ", "Hello", "\t", "world", " "}, "Hello world"},
      {{" Hello ", " world\n"}, "Hello world"},
      {{"中文", "한국어"}, "中文 한국어"},
      {{",", "a"}, ", a"},
      {{"\U00020000", "字"}, "\U00020000字"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(join_ocr_words(c.words), c.want) << c.want;
}

}  // namespace
}  // namespace tw::ocr
