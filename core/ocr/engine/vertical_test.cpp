#include "core/ocr/engine/vertical.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/testing/temp_dir.h"
#include "core/ocr/engine/ocr_testing.h"

namespace tw::ocr {
namespace {

TEST(VerticalSteps, OtsuThreshold) {
  auto levels = [](std::initializer_list<std::pair<int, int>> counts) {
    std::vector<std::uint8_t> grey;
    for (auto [level, n] : counts) grey.insert(grey.end(), n, static_cast<std::uint8_t>(level));
    return grey;
  };
  EXPECT_EQ(otsu_threshold(levels({{77, 100}})), 128);
  EXPECT_EQ(otsu_threshold({}), 128);
  EXPECT_EQ(otsu_threshold(levels({{10, 50}, {200, 50}})), 10);
  EXPECT_EQ(otsu_threshold(levels({{0, 10}, {100, 10}, {250, 80}})), 100);
}

TEST(VerticalSteps, RedMarksAreWhitened) {
  RgbaPicture p{3, 1, {200, 150, 150, 10, 200, 172, 100, 20, 0, 0, 0, 255}};
  remove_red_marks(p);
  EXPECT_EQ(p.pixels,
            (std::vector<std::uint8_t>{255, 255, 255, 255, 200, 172, 100, 20, 0, 0, 0, 255}));
}

// A mask drawn as text: '#' is set.
struct Mask {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bits;
  explicit Mask(std::uint32_t w, std::uint32_t h) : width(w), height(h), bits(w * h, 0) {}
  void fill(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t r = y; r < y + h; ++r)
      for (std::uint32_t c = x; c < x + w; ++c) bits[r * width + c] = 1;
  }
};

TEST(VerticalSteps, ColumnGlyphsAreMergedAndSplitByTheCellSize) {
  // Cell size 20 (a = 20, the glyphs 20 wide). Two short parts 6 rows apart stack into one
  // glyph of 20 rows (at most 1.1 cells); a block of 52 rows (2.6 cells) is cut into three at
  // its faintest rows; a speck is dropped.
  Mask m(30, 200);
  m.fill(5, 0, 20, 20);   // a plain glyph
  m.fill(5, 30, 20, 6);   // upper part
  m.fill(5, 40, 20, 10);  // lower part, 4 rows below
  m.fill(5, 70, 20, 16);  // three glyphs touching through thin joints
  m.fill(14, 86, 2, 2);
  m.fill(5, 88, 20, 15);
  m.fill(14, 103, 2, 2);
  m.fill(5, 105, 20, 17);
  m.fill(12, 150, 3, 3);  // a speck
  const auto boxes = segment_column_glyphs(m.bits.data(), m.width, 0, 30, 0, 200, 20);
  const std::vector<Box> want = {
      {5, 0, 20, 20}, {5, 30, 20, 20}, {5, 70, 20, 16}, {5, 86, 20, 17}, {5, 103, 20, 19}};
  EXPECT_EQ(boxes, want);
  EXPECT_FALSE(ink_bounds(m.bits.data(), m.width, 0, 30, 160, 200));
  EXPECT_EQ(ink_bounds(m.bits.data(), m.width, 10, 30, 150, 200), (Box{12, 150, 3, 3}));
}

TEST(VerticalSteps, ARuleBetweenColumnsIsNoColumn) {
  // Two columns of 24-pixel glyphs and a full-height rule between them.
  Mask m(200, 400);
  for (std::uint32_t k = 0; k < 10; ++k) {
    m.fill(30, 20 + 36 * k, 24, 24);
    m.fill(140, 20 + 36 * k, 24, 24);
  }
  m.fill(98, 0, 2, 400);
  const TextColumns found = find_text_columns(m.bits, m.width, m.height);
  EXPECT_EQ(found.glyph_size, 24u);
  ASSERT_EQ(found.columns.size(), 2u);
  for (const auto& column : found.columns) EXPECT_EQ(column.size(), 10u);
  EXPECT_EQ(found.columns[0].front(), (Box{30, 20, 24, 24}));
  EXPECT_EQ(found.columns[1].back(), (Box{140, 20 + 36 * 9, 24, 24}));
  EXPECT_EQ(m.bits[200 * 200 + 98], 1);
  EXPECT_EQ(found.glyph_mask[200 * 200 + 98], 0);
  // An empty page has no columns.
  EXPECT_TRUE(find_text_columns({}, 0, 0).columns.empty());
}

TEST(VerticalSteps, AStripStaysWithinTheLargestSide) {
  EXPECT_EQ(cells_per_strip(3000), 61u);  // 61 cells: 2976 pixels; 62 would be 3024
  EXPECT_EQ(cells_per_strip(192), 3u);
  EXPECT_EQ(cells_per_strip(50), 1u);
}

class VerticalPages : public ::testing::Test {
 protected:
  tw::testing::TempDir dir_;
  std::string png(std::string_view name) { return dir_.path() + "/" + std::string(name) + ".png"; }
};

std::string joined(const std::vector<OcrLine>& lines) {
  std::string out;
  for (const auto& l : lines) out += l.text;
  return out;
}

// Columns read in their order, each as one line with its box and no words; the character error
// rate beside the `tesseract` program's vertical model on the same page.
TEST_F(VerticalPages, ColumnsAreReadInTheirOrder) {
  const std::vector<std::string> columns = {"今天天氣很好我們", "一起去公園散步吧",
                                            "明年春天再見面"};
  std::string want;
  for (const auto& c : columns) want += c;
  for (bool rtl : {true, false}) {
    const std::string file = png(rtl ? "rtl" : "ltr");
    RgbaPicture page = testing::render_vertical_page(file, columns, rtl);
    ASSERT_FALSE(page.pixels.empty());
    auto engine = ocr_language_supported("zh-Hant");
    ASSERT_TRUE(engine);
    auto lines = ocr_vertical_page(*engine, std::move(page), rtl, false);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 3u) << joined(*lines);
    for (std::size_t i = 0; i + 1 < lines->size(); ++i) {
      EXPECT_TRUE(rtl ? (*lines)[i].x > (*lines)[i + 1].x : (*lines)[i].x < (*lines)[i + 1].x);
      EXPECT_TRUE((*lines)[i].words.empty());
      EXPECT_GT((*lines)[i].height, 6 * (*lines)[i].width);
    }
    const auto tool = testing::tesseract_tsv(file, "chi_tra_vert", {"--psm", "5"});
    std::string theirs;
    for (const auto& w : tool) theirs += w.text;
    const double ours = testing::character_error_rate(joined(*lines), want);
    const double tools = testing::character_error_rate(theirs, want);
    std::printf("vertical %s: character error rate ours %.3f, tesseract chi_tra_vert %.3f\n",
                rtl ? "rtl" : "ltr", ours, tools);
    EXPECT_LE(ours, std::max(tools, 0.15)) << joined(*lines);
  }
}

TEST_F(VerticalPages, AColumnLongerThanOneStripIsReadWhole) {
  std::string column;
  const std::string_view sentence = "天地玄黃宇宙洪荒日月盈昃辰宿列張寒來暑往秋收冬藏";
  while (column.size() < 70 * 3) column += sentence;
  column.resize(70 * 3);
  RgbaPicture page = testing::render_vertical_page(png("long"), {column}, true, 30);
  ASSERT_FALSE(page.pixels.empty());
  ASSERT_LE(page.height, 3000u);
  auto engine = ocr_language_supported("zh-Hant");
  ASSERT_TRUE(engine);
  auto lines = ocr_vertical_page(*engine, std::move(page), true, false);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  // Read as two strips of at most 61 cells, none squeezed: every glyph keeps its 48 pixels.
  const std::string text = joined(*lines);
  std::size_t glyphs = 0;
  for (std::size_t pos = 0; pos < text.size(); ++glyphs) utf8_next(text, pos);
  EXPECT_GE(glyphs, 60u) << text;
  const double cer = testing::character_error_rate(text, column);
  std::printf("a column of 70 glyphs: character error rate %.3f\n", cer);
  EXPECT_LT(cer, 0.5) << text;
}

// A title set white on a black block at the head of a column is read through the inverted ink.
// The block is lower than the shortest rule (60 pixels), which would be cleared as one, and
// higher than a glyph; the page is wide enough for its glyphs to count as the typical size.
TEST_F(VerticalPages, ALightTitleOnADarkBlockIsRead) {
  const std::string file = png("title");
  std::vector<std::string> argv{
      "convert",   "-size",        "600x700",    "xc:white",
      "-font",     testing::kFont, "-pointsize", "40",
      "-fill",     "black",        "-draw",      "rectangle 270,100 350,155",
      "-fill",     "white",        "-pointsize", "32",
      "-annotate", "+294+140",     "標",         "-pointsize",
      "40",        "-fill",        "black"};
  const std::string_view body[] = {"今", "天", "天", "氣", "很", "好"};
  for (int k = 0; k < 6; ++k) {
    argv.push_back("-annotate");
    argv.push_back(fmt::format("+290+{}", 250 + 48 * k));
    argv.push_back(std::string(body[k]));
  }
  argv.push_back("PNG24:" + file);
  ASSERT_TRUE(testing::run_tool(argv));
  ASSERT_TRUE(testing::run_tool({"convert", file, "-depth", "8", "RGBA:" + file + ".rgba"}));
  const std::string bytes = testing::read_file(file + ".rgba");
  RgbaPicture page{600, 700, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  auto engine = ocr_language_supported("zh-Hant");
  ASSERT_TRUE(engine);
  auto lines = ocr_vertical_page(*engine, std::move(page), true, false);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0].text, "標今天天氣很好");
  // The column's box reaches from the title's glyphs down to the last one.
  EXPECT_LT((*lines)[0].y, 160.0f);
  EXPECT_GT((*lines)[0].y + (*lines)[0].height, 480.0f);
}

TEST_F(VerticalPages, ABlankPageHasNoColumns) {
  auto engine = ocr_language_supported("zh-Hant");
  ASSERT_TRUE(engine);
  auto none = ocr_vertical_page(*engine, {300, 200, std::vector<std::uint8_t>(300 * 200 * 4, 255)},
                                true, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto empty = ocr_vertical_page(*engine, {}, true, false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto short_buffer =
      ocr_vertical_page(*engine, {10, 10, std::vector<std::uint8_t>(10)}, true, false);
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(short_buffer.error(), OcrErrorKind::kRecognitionFailed);
}

}  // namespace
}  // namespace tw::ocr
