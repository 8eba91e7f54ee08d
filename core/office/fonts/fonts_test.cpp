/*
 * Checks the font helpers against tables of inputs and exact expected results, one table per
 * function in most tests. The table loops use EXPECT, so a failing row doesn't stop the rows after
 * it, and each streams its input so that the failing row can be found. The theme font test builds
 * a real XML tree instead, because its function walks parsed nodes. No state passes between tests,
 * so their order doesn't matter. A new keyword, fallback or mapping needs a row here that fixes
 * its exact output.
 */
#include "core/office/fonts/fonts.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace tw::office {
namespace {

// The table fixes both which characters survive and the order of the steps. Quotes, commas and
// semicolons go, since they would end or split a CSS family, while letters and digits outside
// ASCII stay. Bytes that are not valid UTF-8 are dropped one by one without losing the text around
// them: "Bad", two bad bytes and "Utf" give "BadUtf".
TEST(OfficeFonts, CleanFontName) {
  const struct {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"'Times New Roman', serif", "Times New Roman serif"},
      {"A&B", "A B"},
      {"Trailing&", "Trailing "},  // trimmed before "&" turns into a space
      {";;;;", std::nullopt},
      {"", std::nullopt},
      {"  Arial  ", "Arial"},
      {std::string(70, 'x'), std::string(64, 'x')},
      // Dropped characters do not count toward the 64 kept.
      {"\"" + std::string(63, 'y') + "\"z", std::string(63, 'y') + "z"},
      {"\t\xC2\xA0Name\xC2\xA0", "Name"},  // tab and non-breaking spaces are dropped
      {"Font<script>", "Fontscript"},
      {"\xE6\x96\xB0\xE7\xB4\xB0\xE6\x98\x8E\xE9\xAB\x94",
       "\xE6\x96\xB0\xE7\xB4\xB0\xE6\x98\x8E\xE9\xAB\x94"},
      {"Font\xE2\x85\xA0\xC2\xB2 9-._", "Font\xE2\x85\xA0\xC2\xB2 9-._"},  // Nl and No kept
      {"Bad\xFF\xFEUtf", "BadUtf"},
  };
  // An optional compares equal to nullopt only when it is empty, so a result holding an empty
  // string would fail the ";;;;" and "" rows.
  for (const auto& c : cases) EXPECT_EQ(clean_font_name(c.name), c.want) << c.name;
}

// The expected strings fix the order of the list: the name, the family left when a weight suffix
// is cut, the second family, Arial for sans-serif lists, then the generic word. "Segoe UI
// Semibold" with "Meiryo" runs through all five steps. The generic word comes from parts of the
// name, so "Monotype Corsiva" ends in monospace because of its "Mono", and "PT Sans Serif" stays
// sans-serif although it also contains "Serif".
TEST(OfficeFonts, FamilyLists) {
  const struct {
    std::string name, second, want;
  } cases[] = {
      {"Calibri", "", "'Calibri','Arial',sans-serif"},
      {"Calibri Light", "", "'Calibri Light','Calibri','Arial',sans-serif"},
      {"Times New Roman", "", "'Times New Roman',serif"},
      {"Consolas", "", "'Consolas',monospace"},
      {"Gill Sans MT", "", "'Gill Sans MT','Calibri','Arial',sans-serif"},
      {"Arial Black", "", "'Arial Black','Arial',sans-serif"},
      {"Segoe UI Semibold", "Meiryo", "'Segoe UI Semibold','Segoe UI','Meiryo','Arial',sans-serif"},
      {"", "", "'Arial',sans-serif"},
      {"Monotype Corsiva", "", "'Monotype Corsiva',monospace"},
      {"PT Sans Serif", "", "'PT Sans Serif','Arial',sans-serif"},
      {"Noto Sans Mono", "", "'Noto Sans Mono',monospace"},
      {"\xE6\x96\xB0\xE7\xB4\xB0\xE6\x98\x8E\xE9\xAB\x94", "",
       "'\xE6\x96\xB0\xE7\xB4\xB0\xE6\x98\x8E\xE9\xAB\x94',serif"},
      {"Arial", "Arial", "'Arial',sans-serif"},
      {"Segoe UI light", "", "'Segoe UI light','Arial',sans-serif"},  // suffixes are case-sensitive
      {"GILL SANS", "", "'GILL SANS','Calibri','Arial',sans-serif"},
      {"Georgia", "PMingLiU", "'Georgia','PMingLiU',serif"},
      {"MS Mincho", "", "'MS Mincho',serif"},
      {"SimSun", "", "'SimSun',serif"},
      {"Batang", "", "'Batang',serif"},
      {"Wingdings", "", "'Wingdings','Arial',sans-serif"},
      {"Bad'Name", "x;y", "'BadName','xy','Arial',sans-serif"},
      // The generic family follows the name only, not the second family.
      {"Calibri", "Courier New", "'Calibri','Courier New','Arial',sans-serif"},
      // Keywords match whatever the letter case of the name.
      {"CAMBRIA", "", "'CAMBRIA',serif"},
  };
  // The whole list is compared as one string, so a changed order, a doubled entry or a stray space
  // fails. The row with "Arial" given twice expects a single entry.
  for (const auto& c : cases) EXPECT_EQ(css_font_family(c.name, c.second), c.want) << c.name;
}

// A style word counts only after other text: "Roboto Medium" gives 500, but "Medium" alone is a
// family name and gives none. It must also be a whole word, so "Blackadder" isn't 900. Unlike the
// suffixes cut for the family list, these words match in either letter case, as "Arial HEAVY"
// shows.
TEST(OfficeFonts, WeightFromName) {
  const struct {
    std::string name;
    std::optional<int> want;
  } cases[] = {
      {"Roboto Medium", 500},
      {"Medium", std::nullopt},
      {"Lato Hairline", 100},
      {"Segoe UI Semilight", 300},
      {"Arial Black", 900},
      {"Blackadder", std::nullopt},
      {"Source Sans ExtraLight", 200},
      {"Open Sans Semibold", 600},
      {"Nunito ExtraBold", 800},
      {"Roboto Thin", 100},
      {"Calibri Light", 300},
      {"Calibri", std::nullopt},
      {"Segoe UI Light Thin", 100},  // the first rule that matches wins, not the first word
      {"Arial HEAVY", 900},
  };
  for (const auto& c : cases) EXPECT_EQ(css_font_weight_from_name(c.name), c.want) << c.name;
}

// The scheme holds a slot with two latin children, a slot that occurs twice, and a slot without a
// latin child, so that each "first one only" rule has a case that would give another answer if it
// were broken.
TEST(OfficeFonts, LatinTypefaceOfSchemeSlot) {
  auto tree = xml::xml_parse_tree(
      R"(<a:fontScheme xmlns:a="x">
           <a:majorFont><a:latin typeface="Calibri Light"/><a:latin typeface="Other"/></a:majorFont>
           <a:minorFont><a:latin typeface=""/></a:minorFont>
           <a:minorFont><a:latin typeface="Second"/></a:minorFont>
           <a:extraFont><a:ea typeface="X"/></a:extraFont>
         </a:fontScheme>)");
  // Stops here when the XML doesn't parse, because the next line dereferences the tree.
  ASSERT_TRUE(tree.has_value());
  const auto& children = (*tree)->root().children;
  EXPECT_EQ(latin_typeface(children, "majorFont"), "Calibri Light");
  // An empty typeface gives none, and only the first slot element is read.
  EXPECT_EQ(latin_typeface(children, "minorFont"), std::nullopt);
  // The slot exists but holds only an "ea" child, whose typeface must not be taken in place of a
  // latin one.
  EXPECT_EQ(latin_typeface(children, "extraFont"), std::nullopt);
  EXPECT_EQ(latin_typeface(children, "missing"), std::nullopt);
}

// Names are compared whole after trimming and without regard to letter case: " symbol " matches,
// while "Symbol MT" doesn't, although it starts with a symbol font's name.
TEST(OfficeFonts, SymbolFonts) {
  const struct {
    std::string family;
    bool want;
  } cases[] = {
      {"Symbol", true},      {" symbol ", true}, {"Symbol MT", false},
      {"Wingdings 3", true}, {"MARLETT", true},  {"Webdings", true},
      {"Wingdings", true},   {"Calibri", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_symbol_font(c.family), c.want) << c.family;
}

// Codes come in two forms that must agree: 0xF0A7 less 0xF000 is 0xA7, and both give U+25AA in
// Wingdings. The values 0x1F, 0xF01F and 0x100 lie just outside the accepted ranges. Marlett
// counts as a symbol font but has no mapping for 0x61, so it gives none here.
TEST(OfficeFonts, SymbolCharacters) {
  const struct {
    std::string family;
    char32_t c;
    std::optional<char32_t> want;
  } cases[] = {
      {"Wingdings", 0xF0A7, 0x25AA},    {"Wingdings", 0xA7, 0x25AA},
      {"Symbol", 0xF0B7, 0x2022},       {"Symbol", 0xF0FF, std::nullopt},
      {"WINGDINGS 2", 0x96, 0x2022},    {"Wingdings 3", 0x7D, 0x25B6},
      {"Webdings", 0x6E, 0x2B24},       {"Wingdings", 0x41, std::nullopt},
      {"Symbol", 0x20, 0x20},           {"Symbol", 0x61, 0x03B1},
      {"Symbol", 0x85, 0x20},           {"Symbol", 0xFE, 0x23AD},
      {"Symbol", 0xF01F, std::nullopt}, {"Symbol", 0x1F, std::nullopt},
      {"Symbol", 0x100, std::nullopt},  {"Marlett", 0x61, std::nullopt},
      {"", 0x61, std::nullopt},         {"Wingdings 9", 0x6C, 0x25CF},
      {"Calibri", 0x61, std::nullopt},
  };
  // The code is cast to an integer for the message because C++20 deletes the stream operator for
  // char32_t on a narrow stream.
  for (const auto& c : cases)
    EXPECT_EQ(symbol_font_char(c.family, c.c), c.want)
        << c.family << " " << std::hex << std::uint32_t(c.c);
}

// The rows separate three outcomes: ordinary text keeps its first character, a mapped symbol is
// translated, and a symbol without a mapping becomes a bullet. Private-use characters are
// translated even when the family is absent or isn't a symbol font: U+F0D8 gives U+00AC with
// Calibri but U+27A2 with Wingdings.
TEST(OfficeFonts, SymbolText) {
  // Builds the UTF-8 text of one code point, so that the table can show code points in place of
  // raw bytes.
  auto u8 = [](char32_t c) {
    std::string s;
    utf8_append(s, c);
    return s;
  };
  const struct {
    std::string text;
    std::optional<std::string> family;
    std::string want;
  } cases[] = {
      {"", std::nullopt, u8(0x2022)},
      {"ab", std::nullopt, "a"},
      {u8(0xF0B7), std::nullopt, u8(0x2022)},
      {u8(0xF0D8), "Wingdings", u8(0x27A2)},
      {u8(0xF0D8), "Calibri", u8(0x00AC)},
      {"o", "Courier New", "o"},
      {"a", "Marlett", u8(0x2022)},
      {u8(0xF005), std::nullopt, u8(0x2022)},
      {"a", "Symbol", u8(0x03B1)},
      {"", "Symbol", u8(0x2022)},
  };
  for (const auto& c : cases) EXPECT_EQ(symbol_font_text(c.text, c.family), c.want) << c.text;
}

}  // namespace
}  // namespace tw::office
