/*
 * Checks how the XML of a styles part turns into a Stylesheet, mostly through defaults, clamps and
 * values that do not read. Snippets pass through parse_tree, which reports text that does not
 * parse; read_styles wraps a body in a styleSheet root and reads it over the default palette,
 * while color hands one element's attributes straight to color_from_attrs. The tests share no
 * state and can run in any order.
 */
#include "core/office/sheet/styles.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::office::sheet {
namespace {

// EXPECT rather than ASSERT, because ASSERT needs a function returning void; the text is printed
// so that a broken snippet can be told apart from a wrong reading.
std::shared_ptr<const xml::XmlTree> parse_tree(const std::string& text) {
  auto tree = xml::xml_parse_tree(text);
  EXPECT_TRUE(tree) << text;
  return tree ? *tree : nullptr;
}

// The tree is gone once this returns, so the tests rely on the Stylesheet keeping its own copies
// of names and format codes.
Stylesheet read_styles(const std::string& body) {
  const auto tree = parse_tree("<styleSheet>" + body + "</styleSheet>");
  return read_stylesheet(&tree->root(), read_theme_colors(nullptr));
}

std::optional<Argb> color(const std::string& attrs) {
  const auto tree = parse_tree("<color " + attrs + "/>");
  const Stylesheet s = read_stylesheet(nullptr, read_theme_colors(nullptr));
  return color_from_attrs(s.theme_colors, std::span<const xml::XmlAttr>(tree->root().attributes));
}

TEST(Stylesheet, WithoutAStylesPartOnlyTheBuiltInFormatsAnswer) {
  const Stylesheet s = read_stylesheet(nullptr, read_theme_colors(nullptr));
  EXPECT_TRUE(s.cell_formats.empty());
  EXPECT_EQ(s.theme_colors.size(), 12u);
  EXPECT_EQ(s.theme_colors[1], 0xFF000000u);  // dk1
  EXPECT_EQ(number_format_code(s, 14), "yyyy/m/d");
  EXPECT_EQ(number_format_code(s, 13), "# ?\?/?\?");
  EXPECT_EQ(number_format_code(s, 33), "hh\"時\"mm\"分\"ss\"秒\"");
  for (std::uint32_t id : {23u, 26u, 59u, 164u}) EXPECT_EQ(number_format_code(s, id), "General");
}

TEST(Stylesheet, CustomNumberFormats) {
  const Stylesheet s = read_styles(
      R"(<numFmts><numFmt numFmtId="+164" formatCode="0.0"/><numFmt numFmtId=" 165" formatCode="x"/>)"
      R"(<numFmt numFmtId="-166" formatCode="x"/><numFmt numFmtId="164" formatCode="0.00"/>)"
      R"(<numFmt numFmtId="14" formatCode="d.m.yyyy"/></numFmts>)");
  EXPECT_EQ(number_format_code(s, 164), "0.00");
  // The leading space keeps " 165" from reading as a number, so that entry is dropped whole; 164
  // above takes the later of its entries.
  EXPECT_EQ(number_format_code(s, 165), "General");
  EXPECT_EQ(number_format_code(s, 14), "d.m.yyyy");
}

TEST(Stylesheet, Fonts) {
  const Stylesheet s = read_styles(
      R"(<fonts><font><b val="0"/><i val="yes"/><u val="double"/><sz val="0.5"/><name/></font>)"
      R"(<font><u val="none"/><sz val="500"/><strike/><name val="Arial"/></font>)"
      R"(<font><sz val="big"/><color rgb="FFFF0000"/></font></fonts>)");
  ASSERT_EQ(s.fonts.size(), 3u);
  EXPECT_FALSE(s.fonts[0].bold);
  EXPECT_TRUE(s.fonts[0].italic);
  EXPECT_TRUE(s.fonts[0].underline);
  // Sizes are held between 1 and 409: 0.5 rises to 1 and 500 drops to 409, while "big" gives the
  // default 11.
  EXPECT_EQ(s.fonts[0].size, 1);
  EXPECT_EQ(s.fonts[0].name, "Calibri");
  EXPECT_FALSE(s.fonts[1].underline);
  EXPECT_TRUE(s.fonts[1].strike);
  EXPECT_EQ(s.fonts[1].size, 409);
  EXPECT_EQ(s.fonts[1].name, "Arial");
  EXPECT_EQ(s.fonts[2].size, 11);
  EXPECT_EQ(s.fonts[2].color, 0xFFFF0000u);
}

TEST(Stylesheet, Fills) {
  const Stylesheet s = read_styles(
      R"(<fills><fill><patternFill patternType="gray125"/></fill>)"
      R"(<fill><patternFill patternType="solid"><bgColor rgb="FF00FF00"/></patternFill></fill>)"
      R"(<fill><patternFill><fgColor rgb="FF0000FF"/></patternFill></fill>)"
      R"(<fill><patternFill patternType="none"/><gradientFill><stop><color rgb="FF112233"/></stop></gradientFill></fill>)"
      R"(<fill/></fills>)");
  ASSERT_EQ(s.fills.size(), 5u);
  EXPECT_EQ(s.fills[0], 0xFFBFBFBFu);
  EXPECT_EQ(s.fills[1], 0xFF00FF00u);
  // A foreground colour alone is no fill here when the patternType is missing. dxf_style_element
  // differs: it takes a pattern without a type as a fill.
  EXPECT_EQ(s.fills[2], std::nullopt);
  EXPECT_EQ(s.fills[3], 0xFF112233u);
  EXPECT_EQ(s.fills[4], std::nullopt);
}

TEST(Stylesheet, Colours) {
  // Alpha is forced to FF, and short hex is padded on the left, so F00 is 000F00. An rgb attribute
  // decides even when it does not read, whereas an unreadable theme gives way to indexed. Tints
  // clamp to -1 and 1; 0.5 on black gives 127.5, kept as 0x7F.
  const std::pair<const char*, std::optional<Argb>> cases[] = {
      {R"(rgb="8000FF00")", 0xFF00FF00},
      {R"(rgb="00FF0")", 0xFF000FF0},
      {R"(rgb="F00")", 0xFF000F00},
      {R"(rgb="zz" theme="1")", std::nullopt},
      {R"(theme="12")", std::nullopt},
      {R"(theme="x" indexed="2")", 0xFFFF0000},
      {R"(indexed="64")", std::nullopt},
      {R"(indexed="22")", 0xFFC0C0C0},
      {R"(rgb="FF123456" tint="1")", 0xFFFFFFFF},
      {R"(rgb="FF123456" tint="-1")", 0xFF000000},
      {R"(rgb="FF123456" tint="2")", 0xFFFFFFFF},
      {R"(rgb="FF000000" tint="0.5")", 0xFF7F7F7F},
      {R"(theme="0")", 0xFFFFFFFF},
  };
  for (const auto& [attrs, want] : cases) EXPECT_EQ(color(attrs), want) << attrs;
}

TEST(Stylesheet, Borders) {
  const Stylesheet s = read_styles(
      R"(<borders><border><top style="thin"/><end style="double"><color rgb="FFFF0000"/></end>)"
      R"(<bottom style="none"/><left/></border>)"
      R"(<border><right/><end style="thick"/><start style="mediumDashDot"/></border></borders>)");
  ASSERT_EQ(s.borders.size(), 2u);
  EXPECT_EQ(s.borders[0].top, (BorderSide{"solid", 1, 0xFF000000}));
  EXPECT_EQ(s.borders[0].right, (BorderSide{"double", 3, 0xFFFF0000}));
  EXPECT_FALSE(s.borders[0].bottom);
  EXPECT_FALSE(s.borders[0].left);
  EXPECT_FALSE(s.borders[1].right);  // a right child decides even when it draws nothing
  EXPECT_EQ(s.borders[1].left, (BorderSide{"dashed", 2, 0xFF000000}));
}

TEST(Stylesheet, CellFormatsAndTheirLimits) {
  std::string fonts = "<fonts>";
  // The other elements must not use up the limit; counting all children would leave about half as
  // many fonts.
  for (int i = 0; i < 4001; ++i) fonts += "<font/><other/>";
  fonts += "</fonts>";
  const Stylesheet s = read_styles(
      fonts +
      R"(<cellXfs><xf numFmtId="14" fontId="2" fillId="x" borderId="-1"><alignment horizontal="center" )"
      R"(vertical="top" wrapText="True" indent="100"/></xf><xf><alignment wrapText="1" indent="-2"/></xf>)"
      R"(</cellXfs>)");
  EXPECT_EQ(s.fonts.size(), kMaxStyleEntries);
  ASSERT_EQ(s.cell_formats.size(), 2u);
  const CellFormat& a = s.cell_formats[0];
  EXPECT_EQ(a.num_fmt_id, 14u);
  EXPECT_EQ(a.font_id, 2u);
  EXPECT_EQ(a.fill_id, 0u);
  EXPECT_EQ(a.border_id, 0u);
  EXPECT_EQ(a.horizontal, "center");
  EXPECT_EQ(a.vertical, "top");
  EXPECT_FALSE(a.wrap);
  // 100 is capped at 60; the -2 of the second format ends as 0.
  EXPECT_EQ(a.indent, 60u);
  EXPECT_TRUE(s.cell_formats[1].wrap);
  EXPECT_EQ(s.cell_formats[1].indent, 0u);
}

}  // namespace
}  // namespace tw::office::sheet
