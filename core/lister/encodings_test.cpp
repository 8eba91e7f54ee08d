/*
 * Checks label and code page lookup, the encoding menu, the choice made from a sample, and the
 * routines that cut buffers. Most tests are tables of cases run in a loop, and a failure prints
 * the label, number or buffer it came from. What depends on the machine is tried with fixed code
 * pages passed in, so the results do not vary with the system the tests run on.
 */
#include "core/lister/encodings.h"

#include <gtest/gtest.h>

#include <string>

#include "core/lister/code_pages_testing.h"

namespace tw::lister {
namespace {

using namespace std::string_literals;
using Kind = ListerEncoding::Kind;

// Both pages are 950, so "ANSI" and "OEM" give the same Big5 here, while kUs tells the two apart.
constexpr platform::CodePages kTaiwan{950, 950};
using testing::kUs;

// A case without a name must be refused. " sjis " shows that the standard's lookup trims spaces,
// and "cp850" that a number known to the code page table is not thereby a label.
TEST(EncodingByLabel, ListerNamesThenTheStandardsLabels) {
  struct Case {
    std::string label;
    platform::CodePages pages;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {"ANSI", kTaiwan, "Big5"},
      {"OEM", kTaiwan, "Big5"},
      {"ANSI", kUs, "windows-1252"},
      {"OEM", kUs, "CP437"},
      // Only the exact words name the system's code pages.
      {"ansi", kUs, std::nullopt},
      {"UTF-8 BOM", kUs, "UTF-8"},
      {"UTF-16 LE", kUs, "UTF-16 LE"},
      {"utf-16", kUs, "UTF-16 LE"},
      {"utf-16be", kUs, "UTF-16 BE"},
      {"ibm437", kUs, "CP437"},
      {"latin1", kUs, "windows-1252"},
      {" sjis ", kUs, "Shift_JIS"},
      {"iso-2022-kr", kUs, std::nullopt},
      {"cp850", kUs, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = encoding_by_label(c.label, c.pages);
    EXPECT_EQ(got ? std::optional(got->label()) : std::nullopt, c.name) << c.label;
  }
}

// 850 and 869 fall into CP437 while 866 between them does not; 51949 and 51932 are second numbers
// of their encodings, and 12345 is unknown.
TEST(EncodingByCodePage, Table) {
  struct Case {
    std::uint32_t cp;
    std::string_view name;
  };
  const Case cases[] = {{65001, "UTF-8"},      {1200, "UTF-16 LE"},   {1201, "UTF-16 BE"},
                        {850, "CP437"},        {869, "CP437"},        {866, "IBM866"},
                        {936, "GBK"},          {51949, "EUC-KR"},     {51932, "EUC-JP"},
                        {1251, "windows-1251"}, {28597, "ISO-8859-7"}, {21866, "KOI8-U"},
                        {54936, "gb18030"},    {1252, "windows-1252"}, {12345, "windows-1252"}};
  for (const auto& c : cases) EXPECT_EQ(encoding_by_code_page(c.cp).label(), c.name) << c.cp;
}

TEST(ListEncodings, SystemPagesFirst) {
  auto taiwan = list_encodings(kTaiwan);
  // Stops the test when the list is too short, since the indexing below would run past its end.
  ASSERT_GE(taiwan.size(), 3u);
  EXPECT_EQ(taiwan[0].id, "ANSI");
  EXPECT_EQ(taiwan[0].name, "Big5");
  EXPECT_EQ(taiwan[0].cp, 950u);
  EXPECT_EQ(taiwan[1].id, "OEM");
  EXPECT_EQ(taiwan[1].name, "Big5");
  auto us = list_encodings(kUs);
  EXPECT_EQ(us[0].name, "windows-1252");
  EXPECT_EQ(us[0].cp, 1252u);
  EXPECT_EQ(us[1].name, "CP437");
  EXPECT_EQ(us[1].cp, 437u);
  EXPECT_EQ(us[2].id, "UTF-8");
  EXPECT_EQ(us.back().id, "CP437");
  EXPECT_EQ(us.back().name, "CP437");
  // The page sends an id back as its encoding, so one that did not resolve would be a menu entry
  // that fails when chosen.
  for (const auto& choice : us) EXPECT_TRUE(encoding_by_label(choice.id, kUs)) << choice.id;
}

TEST(ResolveListerEncoding, MarksLabelsAndDetection) {
  struct Case {
    std::optional<std::string> label;
    std::string sample;
    std::string_view name;
    std::uint64_t data_start;
  };
  // The literals are split after FE because a hex escape would take the following "a" as another
  // digit, and the `s` suffix keeps the zero bytes. EF BB alone is no complete mark, so the data
  // start stays 0. The Big5 text is recognised although the machine's pages are the US ones.
  const Case cases[] = {
      {std::nullopt, "\xEF\xBB\xBFx", "UTF-8", 3},
      {"", "\xFF\xFE" "a\0"s, "UTF-16 LE", 2},
      {"auto", "\xFE\xFF\0a"s, "UTF-16 BE", 2},
      {"auto", "plain", "UTF-8", 0},
      {std::nullopt, "\xA4\xA4\xA4\xE5\xC0\xC9\xAE\xD7\xA6\x57\xBA\xD9/\xB3\xF8\xA7\x69\xAE\xD1", "Big5",
       0},
      {"UTF-8", "\xEF\xBB\xBFx", "UTF-8", 3},
      {"UTF-8", "\xEF\xBB", "UTF-8", 0},
      {"UTF-16 LE", "a\0"s, "UTF-16 LE", 0},
      {"UTF-16 LE", "\xFE\xFF"s, "UTF-16 LE", 0},
      {"windows-1252", "\xEF\xBB\xBFx", "windows-1252", 0},
  };
  for (const auto& c : cases) {
    auto got = resolve_lister_encoding(c.label, c.sample, kUs);
    ASSERT_TRUE(got) << c.label.value_or("(none)");
    EXPECT_EQ(got->encoding.label(), c.name) << c.label.value_or("(none)");
    EXPECT_EQ(got->data_start, c.data_start) << c.label.value_or("(none)");
  }
  // The lower-case word is refused, and the message must carry the label just as it was given.
  auto refused = resolve_lister_encoding("ansi", "", kUs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "不支援的編碼:ansi");
}

// In every case `end` is the buffer's size, so a cut below it means that the last character or
// unit was incomplete. The surrogate D83D appears in both byte orders, to show that the right byte
// of the unit is tested.
TEST(CharStart, BeforeNeverSplitsACharacter) {
  const ListerEncoding utf8{}, le{Kind::Utf16Le}, be{Kind::Utf16Be};
  const ListerEncoding big5{Kind::Legacy, textlist::Encoding::Big5};
  const ListerEncoding latin{Kind::Legacy, textlist::Encoding::Windows1252};
  struct Case {
    ListerEncoding encoding;
    std::string buffer;
    std::size_t end;
    std::size_t cut;
  };
  const Case cases[] = {
      {utf8, "ab", 2, 2},
      {utf8, "a\xC3", 2, 1},                // a lead byte last
      {utf8, "a\xC3\xA9", 3, 3},            // a whole 2-byte character
      {utf8, "a\xE4\xB8", 3, 1},            // two bytes of three
      {utf8, "a\xE4\xB8\xAD", 4, 4},        // a whole 3-byte character
      {utf8, "a\xF0\x9F\x98", 4, 1},        // three bytes of four
      {utf8, "\xF0\x9F\x98\x80", 4, 4},
      {le, "a\0b"s, 3, 2},                  // an odd end rounds down
      {le, "a\0\x3D\xD8"s, 4, 2},           // a high surrogate last
      {be, "\0a\xD8\x3D"s, 4, 2},
      {le, "\x3D\xD8\x00\xDE"s, 4, 4},      // a whole pair
      {big5, "ab \xA4\xA4\xA4", 6, 3},      // cut right after the last byte below 0x30
      {big5, "\xA4\xA4\xA4\xE5", 4, 4},     // none in reach: the end stays
      {latin, "caf\xE9", 4, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(char_start_before(c.encoding, c.buffer, c.end), c.cut)
        << c.encoding.label() << " " << ::testing::PrintToString(c.buffer);
}

// With parity 1 the first byte belongs to the unit before and is skipped, but an empty buffer
// stays at 0. In Shift_JIS the 65 after 83 is half of a character though it looks like "e", so
// only the space counts.
TEST(CharStart, AfterSkipsToACharacter) {
  const ListerEncoding utf8{}, le{Kind::Utf16Le};
  const ListerEncoding sjis{Kind::Legacy, textlist::Encoding::ShiftJis};
  struct Case {
    ListerEncoding encoding;
    std::string buffer;
    std::size_t parity;
    std::size_t skip;
  };
  const Case cases[] = {
      {utf8, "\xA9" "b", 0, 1},
      {utf8, "\x80\x80\x80\x80x", 0, 3},
      {utf8, "abc", 0, 0},
      {le, "a\0"s, 0, 0},
      {le, "\0a\0"s, 1, 1},
      {le, "", 1, 0},
      {le, "\x00\xDE" "a\0"s, 0, 2},  // a low surrogate first
      {sjis, "\x83\x65 x", 0, 3},
      {sjis, "\x83\x65\x83\x65", 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(char_start_after(c.encoding, c.buffer, c.parity), c.skip)
        << c.encoding.label() << " " << ::testing::PrintToString(c.buffer);
}

TEST(LineStarts, Utf16CountsOnlyAlignedUnits) {
  EXPECT_EQ(line_starts({}, "a\nb\n"), (std::vector<std::size_t>{2, 4}));
  // The bytes are 61 00, 0A 00 and 62 00, so the line after the feed starts at offset 4.
  EXPECT_EQ(line_starts({Kind::Utf16Le}, "a\0\n\0b\0"s), (std::vector<std::size_t>{4}));
  // 0A 00 across a unit boundary is no line feed.
  EXPECT_EQ(line_starts({Kind::Utf16Le}, "\0\n\0b"s), (std::vector<std::size_t>{}));
  EXPECT_EQ(line_starts({Kind::Utf16Be}, "\0a\0\n"s), (std::vector<std::size_t>{4}));
}

}  // namespace
}  // namespace tw::lister
