/*
 * Compares the page-reading prompts piece by piece and probes the edges of what they accept. The
 * horizontal message is compared in full, the one with every option by the order and position of
 * its sentences, and the refusals by the absence of messages.
 */
#include "core/ai/features/ocr.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

// Both constants repeat sentences of the prompt word for word, so a change of wording has to be
// made in both places.
constexpr std::string_view kHorizontal =
    "The text is in horizontal lines, read left to right and top to bottom. Keep one printed line "
    "per line.";
constexpr std::string_view kClosing =
    "Keep the characters as printed, including variant and vulgar forms: do not modernise, "
    "correct, translate, add punctuation or fill in from context. Write \xe2\x96\xa1 for a "
    "character you cannot read.";

TEST(OcrPrompt, BuildsTheUserMessageFromItsPieces) {
  const auto plain = ocr_prompt("", "", false);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0].role, "system");
  EXPECT_TRUE((*plain)[0].content.starts_with("You transcribe pictures of pages."));
  EXPECT_EQ((*plain)[1].content, "Transcribe the text in this picture.\n" +
                                     std::string(kHorizontal) + "\n" + std::string(kClosing));

  const auto full = ocr_prompt("zh-Hant-TW", "vertical-rtl", true);
  ASSERT_TRUE(full);
  const std::string& user = (*full)[1].content;
  const auto lang = user.find("The text is in the language with the BCP 47 tag zh-Hant-TW. ");
  const auto red = user.find("Ignore everything written or stamped in red");
  ASSERT_NE(lang, std::string::npos);
  ASSERT_NE(red, std::string::npos);
  // The language sentence must come before the red-ink rule, and the next check shows that rule
  // standing directly before the closing text.
  EXPECT_LT(lang, red);
  EXPECT_TRUE(user.ends_with("only the other text.\n" + std::string(kClosing)));
  EXPECT_NE(user.find("from RIGHT to LEFT"), std::string::npos);
  EXPECT_NE((*ocr_prompt("", "vertical-ltr", false))[1].content.find("from LEFT to RIGHT"),
            std::string::npos);
}

TEST(OcrPrompt, RefusesUnknownTagsAndLayouts) {
  // An underscore, a space or a non-ASCII letter spoils a tag, and 36 bytes is one too many.
  // Layout words must match exactly, and "horizontal" is refused because that layout is asked for
  // with an empty string.
  const struct {
    std::string tag, layout;
  } refused[] = {
      {"zh_TW", ""}, {std::string(36, 'a'), ""}, {"en", "Vertical-RTL"}, {"en", "horizontal"},
      {"zh TW", ""}, {"\xc3\xa9", ""},
  };
  for (const auto& r : refused)
    EXPECT_FALSE(ocr_prompt(r.tag, r.layout, false)) << r.tag << r.layout;
  // A tag of 35 letters passes although it names no language: only length and characters are
  // checked.
  EXPECT_TRUE(ocr_prompt(std::string(35, 'a'), "", false));
}

TEST(OcrCorrectPrompt, SendsTheTextAsItIsWithinItsLimit) {
  const auto m = ocr_correct_prompt("  page\n");
  ASSERT_TRUE(m);
  EXPECT_TRUE((*m)[0].content.starts_with("Copyedit the OCR transcription of one scanned page."));
  // The leading spaces and the final line break must survive, since the blank check works on a
  // trimmed view.
  EXPECT_EQ((*m)[1], (ChatMessage{"user", "  page\n"}));
  EXPECT_TRUE(ocr_correct_prompt(std::string(12'000, 'x')));
  EXPECT_FALSE(ocr_correct_prompt(std::string(12'001, 'x')));
  EXPECT_FALSE(ocr_correct_prompt(" \n \n"));
}

}  // namespace
}  // namespace tw::ai
