/*
 * Tests the engine from the outside, from plain values up to whole pages. Tag mapping and word
 * joining run on literals, and the installed list on dummy files in a temporary folder. The page
 * tests draw known text into a PNG, give its pixels to our engine and the PNG itself to the
 * `tesseract` program, then compare the two readings and score both against the text. They need
 * `convert`, `tesseract` and the eng and chi_tra data on the machine, and fail rather than skip
 * without them.
 */
#include "core/ocr/engine/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "base/testing/temp_dir.h"
#include "core/ocr/engine/ocr_testing.h"

namespace tw::ocr {
namespace {

using testing::Placed;

// The script subtag outranks the region: zh-Hans-TW stays chi_sim although zh-TW alone gives
// chi_tra. The underscore makes en_US no tag at all, which is none and not a fallback to eng.
TEST(OcrLanguages, TagsMapToTrainedDataNames) {
  struct Case {
    std::string_view tag;
    std::optional<std::string> want;
  } cases[] = {
      {"zh-Hant", "chi_tra"},
      {"zh-TW", "chi_tra"},
      {"zh-Hant-TW", "chi_tra"},
      {"zh-HK", "chi_tra"},
      {"zh-Hans", "chi_sim"},
      {"zh-CN", "chi_sim"},
      {"zh", "chi_sim"},
      {"zh-Hans-TW", "chi_sim"},
      {"en", "eng"},
      {"en-US", "eng"},
      {"ja", "jpn"},
      {"ko-KR", "kor"},
      {"de-DE", "deu"},
      {"fr", "fra"},
      {"", std::nullopt},
      {"not a tag", std::nullopt},
      {"en_US", std::nullopt},
      {"123", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(traineddata_for_tag(c.tag), c.want) << c.tag;
}

// Of the seven trained-data files three are listed. osd and equ are no languages, chi_tra_vert and
// frk_old have names that no tag maps back to, and readme.txt has the wrong ending. The order is
// that of the file names, chi_tra, deu, eng, so zh-Hant comes before de and en.
TEST(OcrLanguages, TheInstalledListComesFromTheDataFolder) {
  tw::testing::TempDir dir;
  for (const char* name : {"eng", "chi_tra", "chi_tra_vert", "osd", "equ", "deu", "frk_old"})
    tw::testing::write_text(dir.path() + "/" + name + ".traineddata", "x");
  tw::testing::write_text(dir.path() + "/readme.txt", "x");
  const std::vector<OcrLanguage> in_english = {
      {"zh-Hant", "Chinese (Traditional)"}, {"de", "German"}, {"en", "English"}};
  EXPECT_EQ(installed_languages(dir.path(), "en"), in_english);
  const auto own = installed_languages(dir.path(), "");
  ASSERT_EQ(own.size(), 3u);
  EXPECT_EQ(own[0].name, "中文（繁體）");
  EXPECT_EQ(own[1].name, "Deutsch");
  EXPECT_TRUE(installed_languages(dir.path() + "/none", "en").empty());
}

// The two cases in the temporary folder differ only in the file: ja has none, which is
// kLanguageUnavailable, while en has one the engine cannot load, which is kUnavailable.
TEST(OcrEngine, LanguagesThatCannotBeOpenedSayWhy) {
  tw::testing::TempDir dir;
  // Not trained data at all: the engine cannot start on it.
  tw::testing::write_text(dir.path() + "/eng.traineddata", "not trained data");
  struct Case {
    std::string tag;
    std::string folder;
    OcrErrorKind want;
  } cases[] = {
      {"not a tag", tessdata_folder(), OcrErrorKind::kLanguageUnavailable},
      {"", tessdata_folder(), OcrErrorKind::kLanguageUnavailable},
      {"ja", dir.path(), OcrErrorKind::kLanguageUnavailable},
      {"en", dir.path(), OcrErrorKind::kUnavailable},
  };
  for (const auto& c : cases) {
    auto engine = ocr_language_supported(c.tag, c.folder);
    ASSERT_FALSE(engine) << c.tag;
    EXPECT_EQ(engine.error(), c.want) << c.tag;
  }
  auto engine = ocr_language_supported("en-US");
  ASSERT_TRUE(engine);
  // The vertical reader sizes its strips from this number: 3000 allows (3000 - 48) / 48 = 61
  // glyphs in one.
  EXPECT_EQ(engine->max_dimension(), 3000u);
}

// In the blank-word case the spaces still count for the box: x runs from 10 to 80 and y from 5 to
// 25, which gives 10, 5, 70, 20. In the Chinese case the comma becomes full-width and no space is
// put between the words.
TEST(OcrEngine, LinesAreBuiltFromTheirValidWords) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string_view name;
    std::vector<std::vector<RawWord>> raw;
    bool words;
    std::vector<OcrLine> want;
  } cases[] = {
      {"a line whose words all have no width is left out",
       {{{"a", 1, 1, 0, 5}, {"b", 3, 1, 0, 5}}},
       true,
       {}},
      {"a word with a box that is not finite is skipped",
       {{{"a", inf, 1, 2, 5}, {"b", 10, 2, 4, 4}}},
       true,
       {{"b", 10, 2, 4, 4, {{"b", 10, 2, 4, 4}}}}},
      {"a line whose only word is blank is left out", {{{" ", 1, 1, 2, 2}}}, true, {}},
      {"a blank word widens the box and is not listed",
       {{{"Hello", 10, 10, 20, 8}, {"  ", 40, 5, 10, 20}, {"world", 60, 10, 20, 8}}},
       true,
       {{"Hello world", 10, 5, 70, 20, {{"Hello", 10, 10, 20, 8}, {"world", 60, 10, 20, 8}}}}},
      {"words not asked for are not listed",
       {{{"中文", 0, 0, 10, 10}, {",", 10, 0, 2, 10}}, {{"b", 0, 20, 5, 5}}},
       false,
       {{"中文\uFF0C", 0, 0, 12, 10, {}}, {"b", 0, 20, 5, 5, {}}}},
      {"an empty line is left out", {{}}, true, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_from_words(c.raw, c.words), c.want) << c.name;
}

class OcrPages : public ::testing::Test {
 protected:
  tw::testing::TempDir dir_;
  std::string png(std::string_view name) { return dir_.path() + "/" + std::string(name) + ".png"; }
};

// Our reading of a page and the `tesseract` program's reading of the same page agree: the same
// lines, words and boxes, and so the same character error rate against the page's text.
TEST_F(OcrPages, PagesReadAsTheTesseractProgramReadsThem) {
  struct Case {
    std::string_view name;
    std::string tag, traineddata;
    std::vector<Placed> text;
  } cases[] = {
      {"english",
       "en",
       "eng",
       {{40, 60, "The quick brown fox jumps over"},
        {40, 120, "the lazy dog, twice: 1234."},
        {40, 200, "Pack my box with five dozen jugs"}}},
      {"chinese",
       "zh-TW",
       "chi_tra",
       {{40, 60, "繁體中文的測試頁面，辨識文字。"}, {40, 140, "今天天氣很好，我們去公園散步"}}},
  };
  for (const auto& c : cases) {
    const std::string file = png(c.name);
    RgbaPicture picture = testing::render_page(file, 1000, 260, c.text);
    ASSERT_FALSE(picture.pixels.empty()) << c.name;
    auto engine = ocr_language_supported(c.tag);
    ASSERT_TRUE(engine) << c.name;
    // The picture is copied here because the call takes it over and rewrites its bytes; the second
    // reading below needs it intact.
    auto ours = ocr_recognize(*engine, picture, true);
    ASSERT_TRUE(ours) << c.name;
    const auto theirs = testing::tsv_lines(testing::tesseract_tsv(file, c.traineddata));
    ASSERT_FALSE(theirs.empty()) << c.name;
    EXPECT_EQ(*ours, theirs) << c.name;

    // Lines are put together without a separator, which does not matter because the error rate
    // leaves white space out.
    std::string want, got, tool;
    for (const auto& p : c.text) want += p.text;
    for (const auto& l : *ours) got += l.text;
    for (const auto& l : theirs) tool += l.text;
    const double cer = testing::character_error_rate(got, want);
    std::printf("%s: character error rate ours %.3f, tesseract %.3f\n", std::string(c.name).c_str(),
                cer, testing::character_error_rate(tool, want));
    EXPECT_LT(cer, 0.1) << got;

    // Without words: the same lines with no words listed.
    auto plain = ocr_recognize(*engine, std::move(picture), false);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), ours->size());
    for (std::size_t i = 0; i < plain->size(); ++i) {
      EXPECT_TRUE((*plain)[i].words.empty());
      EXPECT_EQ((*plain)[i].text, (*ours)[i].text);
    }
  }
}

// The first case is one byte short, 39,999 of 40,000. In the last, 2^31 × 2^31 × 4 is 2^64, which
// wraps to 0 in 64 bits, so a plain product check would accept its 64 bytes.
TEST_F(OcrPages, PicturesTheEngineCannotTakeAreRefused) {
  auto engine = ocr_language_supported("en");
  ASSERT_TRUE(engine);
  struct Case {
    std::string_view name;
    RgbaPicture picture;
  } cases[] = {
      {"fewer bytes than the size needs", {100, 100, std::vector<std::uint8_t>(100 * 100 * 4 - 1)}},
      {"no width", {0, 10, {}}},
      {"a size whose bytes overflow", {0x80000000u, 0x80000000u, std::vector<std::uint8_t>(64)}},
  };
  for (auto& c : cases) {
    auto got = ocr_recognize(*engine, std::move(c.picture), true);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), OcrErrorKind::kRecognitionFailed) << c.name;
  }
  // A blank page has no lines; the engine serves the next picture after it.
  RgbaPicture blank{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 255)};
  auto none = ocr_recognize(*engine, std::move(blank), true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tw::ocr
