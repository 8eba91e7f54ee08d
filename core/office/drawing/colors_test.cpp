/*
 * Tests theme reading, colour parsing and the HSL conversion on small XML texts. `theme_of` wraps
 * slot and font markup into a whole theme, while the colour cases hand single elements to
 * `parse_color` against the default theme. The expected bytes pin down the truncation, so rounding
 * anywhere would break several of them.
 */
#include "core/office/drawing/colors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tw::office {
namespace {

using ColorMap = std::map<std::string, std::string, std::less<>>;
// Only these four names are redirected; accents and others go straight to the theme under their
// own name.
const ColorMap kWordMap = {{"bg1", "lt1"}, {"tx1", "dk1"}, {"bg2", "lt2"}, {"tx2", "dk2"}};

// A parse failure is recorded without ending the test, and null comes back, so a caller that
// dereferences the result should assert it first.
std::shared_ptr<const xml::XmlTree> tree(std::string_view text) {
  auto parsed = xml::xml_parse_tree(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : nullptr;
}

// The elements carry the prefix "a:" although the reader looks for bare names, so this also covers
// the matching of prefixed elements.
OfficeTheme theme_of(std::string_view scheme, std::string_view fonts = "") {
  return read_theme_colors(tree("<a:theme xmlns:a=\"urn:a\"><a:themeElements><a:clrScheme>" +
                                std::string(scheme) + "</a:clrScheme>" + std::string(fonts) +
                                "</a:themeElements></a:theme>"));
}

TEST(ThemeColors, SlotsAreReadOrDefaulted) {
  const OfficeTheme none = read_theme_colors(nullptr);
  EXPECT_EQ(none.major_latin, "Calibri Light");
  EXPECT_EQ(none.minor_latin, "Calibri");
  EXPECT_EQ(none.major_east_asian, "");
  EXPECT_EQ(none.colors.size(), 12u);
  EXPECT_EQ(none.colors.at("accent6"), 0xFF70AD47u);

  // One slot for each way of reading: `lastClr`, the "window" name, lower-case digits, two forms
  // that are skipped, and a name outside the standard twelve.
  const OfficeTheme t = theme_of(
      "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
      "<a:lt1><a:sysClr val=\"window\"/></a:lt1>"
      "<a:dk2><a:srgbClr val=\"1f497d\"/></a:dk2>"
      "<a:accent1><a:schemeClr val=\"dk2\"/></a:accent1>"
      "<a:accent2><a:srgbClr val=\"12345\"/></a:accent2>"
      "<a:custom1><a:srgbClr val=\"ABCDEF\"><a:lumMod val=\"50000\"/></a:srgbClr></a:custom1>",
      "<a:fontScheme><a:majorFont><a:latin typeface=\"\"/><a:ea typeface=\"MS Gothic\"/>"
      "</a:majorFont><a:minorFont><a:latin typeface=\"Cambria\"/></a:minorFont></a:fontScheme>");
  EXPECT_EQ(t.colors.at("dk1"), 0xFF000000u);
  EXPECT_EQ(t.colors.at("lt1"), 0xFFFFFFFFu);
  EXPECT_EQ(t.colors.at("dk2"), 0xFF1F497Du);
  EXPECT_EQ(t.colors.at("accent1"), 0xFF4472C4u);  // a scheme colour in a slot is skipped
  EXPECT_EQ(t.colors.at("accent2"), 0xFFED7D31u);  // five digits: skipped
  EXPECT_EQ(t.colors.at("custom1"), 0xFFABCDEFu);  // modifiers of a slot are not applied
  // The twelve standard slots and `custom1`.
  EXPECT_EQ(t.colors.size(), 13u);
  // The empty `latin` typeface counts as given, so "Calibri Light" does not come back.
  EXPECT_EQ(t.major_latin, "");
  EXPECT_EQ(t.minor_latin, "Cambria");
  EXPECT_EQ(t.major_east_asian, "MS Gothic");
  EXPECT_EQ(t.minor_east_asian, "");
  EXPECT_NE(t.tree, nullptr);
}

TEST(DrawingColors, EveryFormWithItsModifiers) {
  const OfficeTheme theme = read_theme_colors(nullptr);
  const ColorContext word{theme, kWordMap};
  // Some of the values by hand: white with lumMod 95000 is 0.95 * 255 = 242.25, so F2. The
  // complement of red has hue 180, where green comes out a hair under 1 and is cut to FE.
  // "#FF8000" fails for its seven characters, and the unknown `redMod` changes nothing.
  struct Case {
    std::string_view xml;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"<srgbClr val=\"ff8000\"/>", 0xFFFF8000},
      {"<srgbClr val=\"FF8000\"/>", 0xFFFF8000},
      {"<srgbClr val=\"#FF8000\"/>", std::nullopt},
      {"<srgbClr/>", std::nullopt},
      {"<srgbClr val=\"+F8000\"/>", 0xFF0F8000},
      {"<prstClr val=\"Red\"/>", 0xFF000000},
      {"<prstClr val=\"transparent\"/>", 0x00000000},
      {"<prstClr val=\"darkGreen\"/>", 0xFF006400},
      {"<scrgbClr r=\"50000\" g=\"0\" b=\"0\"/>", 0xFFBB0000},
      {"<schemeClr val=\"bg1\"><lumMod val=\"95000\"/></schemeClr>", 0xFFF2F2F2},
      {"<schemeClr val=\"accent1\"><lumMod val=\"75000\"/></schemeClr>", 0xFF2F5496},
      {"<schemeClr val=\"tx1\"><lumMod val=\"60000\"/><lumOff val=\"40000\"/></schemeClr>",
       0xFF666666},
      {"<schemeClr val=\"phClr\"><inv/></schemeClr>", 0xFFFFFFFF},
      {"<schemeClr val=\"nothing\"/>", 0xFF000000},
      {"<srgbClr val=\"FF0000\"><comp/></srgbClr>", 0xFF00FEFF},
      {"<sysClr val=\"window\"/>", 0xFFFFFFFF},
      {"<hslClr hue=\"14400000\" sat=\"100000\" lum=\"25000\"/>", 0xFF00007F},
      {"<srgbClr val=\"000000\"><alpha val=\"50000\"/></srgbClr>", 0x7F000000},
      {"<srgbClr val=\"000000\"><alphaOff val=\"-100000\"/></srgbClr>", 0x00000000},
      {"<srgbClr val=\"808080\"><tint val=\"50000\"/></srgbClr>", 0xFFCCCCCC},
      {"<srgbClr val=\"FF0000\"><gray/><redMod val=\"1\"/></srgbClr>", 0xFF4C4C4C},
      {"<srgbClr val=\"FF0000\"><hueOff val=\"7200000\"/></srgbClr>", 0xFF00FF00},
      {"<fooClr val=\"FF0000\"/>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    auto t = tree(c.xml);
    // Ends the test before a null tree is dereferenced.
    ASSERT_TRUE(t);
    EXPECT_EQ(parse_color(word, t->root(), std::nullopt), c.want);
  }
  auto placeholder = tree("<schemeClr val=\"phClr\"/>");
  // The placeholder passes through unchanged, as the element has no modifiers.
  EXPECT_EQ(parse_color(word, placeholder->root(), 0xFF123456), 0xFF123456u);
  // Without a map the name is looked up in the theme directly.
  const ColorMap empty;
  // "bg1" is no theme slot, so it ends up black here, where `kWordMap` would have led to white.
  auto bg = tree("<schemeClr val=\"bg1\"/>");
  EXPECT_EQ(parse_color({theme, empty}, bg->root(), std::nullopt), 0xFF000000u);
}

TEST(DrawingColors, HslToRgb) {
  // 0.25 at full saturation makes blue 0.5, so 127.5 cut to 7F.
  EXPECT_EQ(hsl_to_rgb(240, 1, 0.25), 0xFF00007Fu);
  EXPECT_EQ(hsl_to_rgb(0, 0, 1), 0xFFFFFFFFu);
  EXPECT_EQ(hsl_to_rgb(120, 1, 0.5), 0xFF00FF00u);
}

}  // namespace
}  // namespace tw::office
