#include "core/lister/windows.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "base/utf8.h"
#include "core/lister/code_pages_testing.h"

namespace tw::lister {
namespace {

using namespace std::string_literals;
using tw::testing::TempDir;
using Kind = ListerEncoding::Kind;

using testing::kUs;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string numbered_lines(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

class Windows : public ::testing::Test {
 protected:
  std::string file(std::string_view bytes) {
    const std::string path = dir_ / ("f" + std::to_string(++files_));
    tw::testing::write_text(path, bytes);
    return path;
  }
  Result<TextWindow> window(std::string_view bytes, TextWindowArgs args) {
    return view_text_window(file(bytes), args, kUs);
  }
  TempDir dir_;
  int files_ = 0;
};

TEST_F(Windows, ForwardStartsAtTheLineStart) {
  auto bom = window("\xEF\xBB\xBFone\ntwo\n", {.offset = 0, .max_bytes = 100});
  ASSERT_TRUE(bom) << bom.error().message;
  EXPECT_EQ(bom->start, 3u);
  EXPECT_TRUE(bom->bom);
  EXPECT_TRUE(bom->line_start);
  EXPECT_EQ(bom->text, "one\ntwo\n");
  EXPECT_EQ(bom->encoding, "UTF-8");

  const std::string text = "first line\nsecond line\nthird\n";
  auto mid = window(text, {.offset = 15, .max_bytes = 100});
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->start, 11u);
  EXPECT_TRUE(mid->line_start);
  EXPECT_EQ(mid->text, "second line\nthird\n");
  EXPECT_EQ(mid->end, text.size());
  EXPECT_FALSE(mid->bom);

  auto exact = window(text, {.offset = 15, .max_bytes = 100, .exact = true});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->start, 15u);
  EXPECT_FALSE(exact->line_start);
  auto exact_at_line = window(text, {.offset = 11, .max_bytes = 100, .exact = true});
  ASSERT_TRUE(exact_at_line);
  EXPECT_TRUE(exact_at_line->line_start);
}

TEST_F(Windows, LongLineStartsAtACharacterInside) {
  const std::string text = repeat("\xC3\xA9", 20000);  // 40,000 bytes, no line feed
  auto got = window(text, {.offset = 30001, .max_bytes = 17});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->start, 30002u);
  EXPECT_FALSE(got->line_start);
  // 17 bytes from an even start end on a lead byte: the cut goes before it.
  EXPECT_EQ(got->end, 30018u);
  EXPECT_TRUE(utf8_valid(got->text));
  EXPECT_EQ(got->text, repeat("\xC3\xA9", 8));
}

TEST_F(Windows, WindowEndsOnLinesCharactersAndNeverOnALoneCarriageReturn) {
  const std::string lines = numbered_lines(100);
  auto cut = window(lines, {.offset = 0, .max_bytes = 20});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->text, "line 0\nline 1\n");

  auto cr = window(repeat("a", 15) + "\r\n" + repeat("b", 50), {.offset = 0, .max_bytes = 16});
  ASSERT_TRUE(cr);
  EXPECT_EQ(cr->text, repeat("a", 15));

  std::string wide = "\xFF\xFE";
  for (int i = 0; i < 40; ++i) wide += "\x3D\xD8\x00\xDE"s;  // emoji pairs, no line feed
  auto pairs = window(wide, {.offset = 0, .max_bytes = 18});
  ASSERT_TRUE(pairs);
  EXPECT_EQ(pairs->start, 2u);
  EXPECT_EQ(pairs->end, 18u);  // 16 bytes: four whole pairs
  EXPECT_EQ(pairs->text, repeat("\xF0\x9F\x98\x80", 4));
  EXPECT_FALSE(pairs->binary);
}

TEST_F(Windows, LineLimitForwardAndBefore) {
  const std::string ten = numbered_lines(10);
  auto forward = window(ten, {.offset = 0, .max_bytes = 1000, .max_lines = 3});
  ASSERT_TRUE(forward);
  EXPECT_EQ(forward->text, numbered_lines(3));
  auto before =
      window(ten, {.offset = ten.size(), .max_bytes = 1000, .max_lines = 3, .before = true});
  ASSERT_TRUE(before);
  EXPECT_EQ(before->text, "line 7\nline 8\nline 9\n");
  EXPECT_EQ(before->end, ten.size());
  EXPECT_TRUE(before->line_start);

  // At the end of the file, a last line without a line feed comes along.
  auto tail = window("a\nb\nc\nd", {.offset = 0, .max_bytes = 1000, .max_lines = 3});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->text, "a\nb\nc\nd");

  // Before a partial line at the offset: the window ends at that line's start.
  auto partial = window(ten, {.offset = 23, .max_bytes = 1000, .before = true});
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->end, 21u);
  EXPECT_EQ(partial->text, numbered_lines(3));
  EXPECT_EQ(partial->start, 0u);
}

TEST_F(Windows, BeforeAtTheDataStartIsEmpty) {
  auto got = window("\xEF\xBB\xBFtext\n", {.offset = 3, .max_bytes = 100, .before = true,
                                            .exact = true});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "");
  EXPECT_EQ(got->start, 3u);
  EXPECT_EQ(got->end, 3u);
}

TEST_F(Windows, BinaryAndLabels) {
  auto nul = window("ab\0cd"s, {.max_bytes = 100});
  ASSERT_TRUE(nul);
  EXPECT_TRUE(nul->binary);
  auto utf16 = window("\xFF\xFE" "a\0\n\0"s, {.max_bytes = 100});
  ASSERT_TRUE(utf16);
  EXPECT_FALSE(utf16->binary);
  EXPECT_EQ(utf16->text, "a\n");
  auto refused = window("x", {.max_bytes = 100, .encoding = "ansi"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "不支援的編碼:ansi");
  auto big5 = window("\xA4\xA4\xA4\xE5\n", {.max_bytes = 100, .encoding = "big5"});
  ASSERT_TRUE(big5);
  EXPECT_EQ(big5->text, "中文\n");
  EXPECT_EQ(big5->encoding, "Big5");
}

TEST(RenderRowCells, OneColumnPerByte) {
  const ListerEncoding utf8{}, le{Kind::Utf16Le};
  const ListerEncoding gbk{Kind::Legacy, textlist::Encoding::Gbk};
  struct Case {
    ListerEncoding encoding;
    std::string row;
    std::string cells;
  };
  const Case cases[] = {
      {utf8, "ab\tc", "ab.c"},
      {utf8, "\xE4\xB8\xAD", "中 "},             // three bytes, two columns, one space
      {utf8, "\xC3\xA9", "é "},
      {utf8, "x\xE4\xB8", "x.."},                 // cut by the row's end
      {utf8, "\xB8\xAD" "y", "..y"},              // and the rest in the next row
      {utf8, "\xEF\xBB\xBF" "a", "...a"},         // U+FEFF
      {utf8, "\xC2\x85", ".."},                   // a C1 control
      {gbk, "\xD6\xD0" "a", "中a"},               // two bytes, two columns
      {le, "a\0"s, "a "},
      {le, "a\0b"s, "a ."},
      {le, "\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80   "},
      {{Kind::Cp437}, "\x80\x01", "Ç."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render_row_cells(c.encoding, c.row), c.cells)
        << c.encoding.label() << " " << ::testing::PrintToString(c.row);
}

TEST_F(Windows, RowsPages) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  const std::string path = file(bytes);
  auto page = view_rows_page(path, 85, 2, 80, false, std::nullopt, kUs);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->offset, 80u);
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0], bytes.substr(80, 80));
  EXPECT_EQ(page->size, 200u);

  auto narrow = view_rows_page(path, 0, 3, 0, false, std::nullopt, kUs);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->rows, (std::vector<std::string>{"ab", "cd", "ef"}));

  auto hex = view_rows_page(file("A\xE4\xB8\xAD\n"), 0, 10, 4, true, "UTF-8", kUs);
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->rows,
            (std::vector<std::string>{"00000000  41 e4 b8 ad  A中 ", "00000004  0a           ."}));
  EXPECT_EQ(hex->encoding, "UTF-8");

  auto end = view_rows_page(path, 5000, 2, 80, false, std::nullopt, kUs);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->offset, 160u);
  ASSERT_EQ(end->rows.size(), 1u);
}

// The character column of a hex row decodes whole characters in the file's encoding and pads
// each to its bytes' columns, so it stays as wide as the row's bytes.
TEST_F(Windows, HexRowsDecodeWholeCharacters) {
  struct Case {
    std::string bytes;
    const char* encoding;
    std::string row;
  };
  const Case cases[] = {
      {"AB\xE4\xB8\xAD"
       "C\x01"
       "D",
       "UTF-8", "00000000  41 42 e4 b8 ad 43 01 44  AB中 C.D"},
      {"\xD6\xD0"
       "ab\xFF\x00"
       "cd"s,
       "GBK", "00000000  d6 d0 61 62 ff 00 63 64  中ab..cd"},
      {"a\0b\0\x2D\x4E"
       "c\0"s,
       "UTF-16 LE", "00000000  61 00 62 00 2d 4e 63 00  a b 中c "},
      // A character cut by the row's end shows as "." for each of its bytes in both rows.
      {"abcdefg\xE4\xB8\xAD", "UTF-8", "00000000  61 62 63 64 65 66 67 e4  abcdefg."},
  };
  for (const auto& c : cases) {
    auto page = view_rows_page(file(c.bytes), 0, 1, 8, true, c.encoding, kUs);
    ASSERT_TRUE(page) << c.encoding;
    ASSERT_FALSE(page->rows.empty()) << c.encoding;
    EXPECT_EQ(page->rows[0], c.row) << c.encoding;
  }
  auto cut = view_rows_page(file("abcdefg\xE4\xB8\xAD"), 8, 1, 8, true, "UTF-8", kUs);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->rows, std::vector<std::string>{"00000008  b8 ad                    .."});
}

// A short legacy text with no mark: the interface language settles its encoding.
TEST_F(Windows, ShortLegacyTextReadsByTheInterfaceLanguage) {
  struct Case {
    std::string bytes;
    std::string language;
    std::string_view encoding;
    std::string text;
  };
  const Case cases[] = {
      // 中文测试文件 in GBK, which the detector alone reads as KOI8-R.
      {"\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\xCE\xC4\xBC\xFE", "zh-TW", "GBK", "中文测试文件"},
      {"\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\xCE\xC4\xBC\xFE", "en", "GBK", "中文测试文件"},
      // 你好 in GBK is everyday text in Big5 too: the Traditional Chinese interface reads Big5.
      {"\xC4\xE3\xBA\xC3", "zh-TW", "Big5", "斕疑"},
      {"\xC4\xE3\xBA\xC3", "en", "GBK", "你好"},
      // Привет, мир in KOI8-R stays Russian in a Chinese interface.
      {"\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2", "zh-TW", "KOI8-R", "Привет, мир"},
  };
  for (const auto& c : cases) {
    auto w = window(c.bytes, {.max_bytes = 4096, .language = c.language});
    ASSERT_TRUE(w) << c.language;
    EXPECT_EQ(w->encoding, c.encoding) << c.text << ", interface " << c.language;
    EXPECT_EQ(w->text, c.text) << c.language;
  }
}

}  // namespace
}  // namespace tw::lister
