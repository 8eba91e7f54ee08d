// Outlines, shadows and the shape writer.
#include <gtest/gtest.h>

#include <string>

#include "core/office/slide/render.h"

namespace tw::office::slide {
namespace {

// Checks resolved lines, line ends, cell borders, shadows and whole shapes by parsing small XML
// fragments and comparing the values or the exact SVG text. The tables of named cases give each
// case a fresh Themed context, so none sees another's state. The shape tests go through draw,
// which works on a context the test keeps between calls, so definitions, the id counter and a
// pending overlay carry over and the order of the calls matters.
std::shared_ptr<const xml::XmlTree> parse(std::string_view xml) {
  auto parsed = xml::xml_parse_tree(xml);
  EXPECT_TRUE(parsed) << xml;
  return parsed ? *parsed : nullptr;
}

// A context whose theme has the style lists given (children of fmtScheme).
struct Themed {
  SlideRenderCtx ctx;
  // The argument is spliced in as raw XML, so it has to be well formed by itself; the default
  // leaves fmtScheme empty.
  explicit Themed(std::string_view fmt_scheme = "") {
    auto theme = std::make_shared<OfficeTheme>(read_theme_colors(parse(
        "<theme><themeElements><fmtScheme>" + std::string(fmt_scheme) +
        "</fmtScheme></themeElements></theme>")));
    ctx.theme = theme;
  }
};

// The second line's width is deliberately not a number, for the default-width case. phClr stands
// for the colour that the style reference supplies, and the second effect style has an empty list.
constexpr std::string_view kLineStyles =
    "<lnStyleLst><ln w=\"25400\" cap=\"rnd\"><solidFill><schemeClr val=\"phClr\"/></solidFill>"
    "<prstDash val=\"dash\"/></ln><ln w=\"x\"><solidFill><srgbClr val=\"00FF00\"/></solidFill>"
    "</ln></lnStyleLst>"
    "<effectStyleLst><effectStyle><effectLst><outerShdw blurRad=\"50800\" dist=\"38100\" "
    "dir=\"2700000\"><schemeClr val=\"phClr\"/></outerShdw></effectLst></effectStyle>"
    "<effectStyle><effectLst/></effectStyle></effectStyleLst>";

// Widths follow from 12700 EMU to the point: 38100 gives 3, and the theme's dash then reads 9 3,
// three widths on and one off. 3175 would be 0.25 but is drawn at 0.5, and the dashes use the
// drawn width: 4, 3, 1 and 3 times 0.5 give 2 1.5 0.5 1.5. In the gradient case position 0 is
// listed second, so the first colour goes by position and not by document order.
TEST(Lines, OwnLinesInheritedLinesAndTheThemeStyleMerge) {
  struct Case {
    std::string name, sppr, style;
    // Empty when no line should come out at all.
    std::optional<std::string> stroke;
  } cases[] = {
      {"own width, theme paint with the reference colour", "<spPr><ln w=\"38100\"/></spPr>",
       "<style><lnRef idx=\"1\"><srgbClr val=\"FF0000\"/></lnRef></style>",
       "fill=\"none\" stroke=\"#ff0000\" stroke-width=\"3\" stroke-linecap=\"round\" "
       "stroke-linejoin=\"round\" stroke-dasharray=\"9 3\""},
      {"idx 0 has no theme line", "<spPr/>",
       "<style><lnRef idx=\"0\"><srgbClr val=\"FF0000\"/></lnRef></style>", std::nullopt},
      {"an explicit noFill wins", "<spPr><ln><noFill/></ln></spPr>",
       "<style><lnRef idx=\"1\"><srgbClr val=\"FF0000\"/></lnRef></style>", std::nullopt},
      {"a gradient strokes with its first colour",
       "<spPr><ln><gradFill><gsLst><gs pos=\"100000\"><srgbClr val=\"0000FF\"/></gs><gs pos=\"0\">"
       "<srgbClr val=\"FF0000\"/></gs></gsLst></gradFill></ln></spPr>",
       "",
       "fill=\"none\" stroke=\"#ff0000\" stroke-width=\"0.75\" stroke-linecap=\"butt\" "
       "stroke-linejoin=\"round\""},
      {"an unreadable theme width is 0.75", "<spPr/>", "<style><lnRef idx=\"2\"/></style>",
       "fill=\"none\" stroke=\"#00ff00\" stroke-width=\"0.75\" stroke-linecap=\"butt\" "
       "stroke-linejoin=\"round\""},
      {"width 0 is drawn at 0.5, flat cap is butt, translucent",
       "<spPr><ln w=\"0\" cap=\"flat\"><solidFill><srgbClr val=\"000000\"><alpha val=\"50000\"/>"
       "</srgbClr></solidFill><prstDash val=\"solid\"/></ln></spPr>",
       "",
       "fill=\"none\" stroke=\"#000000\" stroke-width=\"0.5\" stroke-linecap=\"butt\" "
       "stroke-linejoin=\"round\" stroke-opacity=\"0.5\""},
      {"dashes scale with the width",
       "<spPr><ln w=\"3175\"><solidFill><srgbClr val=\"000000\"/></solidFill>"
       "<prstDash val=\"dashDot\"/></ln></spPr>",
       "",
       "fill=\"none\" stroke=\"#000000\" stroke-width=\"0.5\" stroke-linecap=\"butt\" "
       "stroke-linejoin=\"round\" stroke-dasharray=\"2 1.5 0.5 1.5\""},
  };
  for (const Case& c : cases) {
    Themed t(kLineStyles);
    // The trees stay in named locals because props and the style pointer refer to nodes inside
    // them.
    const auto sppr = parse(c.sppr);
    const auto style = c.style.empty() ? nullptr : parse(c.style);
    const Node* props[] = {&sppr->root()};
    const auto line = resolve_line(t.ctx, props, style ? &style->root() : nullptr, "");
    // ASSERT ends the test on a mismatch, so the comparison below cannot dereference an empty
    // expectation.
    ASSERT_EQ(line.has_value(), c.stroke.has_value()) << c.name;
    if (line) {
      EXPECT_EQ(svg_stroke_attrs(*line), *c.stroke) << c.name;
    }
  }
}

TEST(Lines, EndsComeFromTheFirstLineThatNamesThem) {
  const auto own = parse("<ln><headEnd type=\"triangle\"/><tailEnd type=\"none\"/></ln>");
  const auto inherited = parse("<ln><headEnd type=\"oval\"/><tailEnd type=\"arrow\" w=\"sm\" "
                               "len=\"lg\"/></ln>");
  const Node* lines[] = {&own->root(), &inherited->root()};
  const auto head = read_line_end(lines, "headEnd");
  ASSERT_TRUE(head);
  // The element gives neither w nor len, and both factors come out as 3.
  EXPECT_EQ(std::tie(head->type, head->width, head->length),
            std::make_tuple(std::string("triangle"), 3.0, 3.0));
  // A type of none is an answer too: it ends the search, so the inherited arrow is not used.
  EXPECT_FALSE(read_line_end(lines, "tailEnd"));
  // Leaving out the first line lets the inherited tail through; sm gives the factor 2 and lg the
  // factor 5.
  const auto tail = read_line_end(std::span(lines).subspan(1), "tailEnd");
  ASSERT_TRUE(tail);
  EXPECT_EQ(std::tie(tail->width, tail->length), std::make_tuple(2.0, 5.0));
}

// Cell borders read widths differently from shape outlines: 0 means no border, where resolve_line
// draws 0.5, and a missing width gives 1 instead of 0.75.
TEST(Lines, CellBorders) {
  SlideRenderCtx ctx;
  const auto border = [&](std::string_view xml) {
    const auto t = parse(xml);
    const auto line = cell_border_line(ctx, t->root(), "");
    return line ? fmt_num(line->width) : "none";
  };
  EXPECT_EQ(border("<ln w=\"0\"><solidFill><srgbClr val=\"000000\"/></solidFill></ln>"), "none");
  EXPECT_EQ(border("<ln><solidFill><srgbClr val=\"000000\"/></solidFill></ln>"), "1");
  EXPECT_EQ(border("<ln w=\"25400\"><noFill/></ln>"), "none");
}

// The own shadow works out as 50800 / 12700 = 4 points of blur and 38100 / 12700 = 3 points of
// distance at 2700000 / 60000 = 45 degrees, so both offsets are 3 · 0.7071 = 2.12. An alpha of
// 40000 is 40 percent, 102 of 255 or 0x66. In the clamped case the blur of -5 becomes 0 and the
// distance stops at 20000000 EMU, 1574.8 points.
TEST(Effects, TheOuterShadowFromTheShapeOrTheTheme) {
  struct Case {
    std::string name, sppr, style;
    Shadow want;
  } cases[] = {
      {"own shadow",
       "<spPr><effectLst><outerShdw blurRad=\"50800\" dist=\"38100\" dir=\"2700000\"><srgbClr "
       "val=\"000000\"><alpha val=\"40000\"/></srgbClr></outerShdw></effectLst></spPr>",
       "", {true, 4, 2.12, 2.12, 0x66000000}},
      {"no colour is half black, long distances clamp",
       "<spPr><effectLst><prstShdw blurRad=\"-5\" dist=\"30000000\"/></effectLst></spPr>", "",
       {true, 0, 1574.8, 0, 0x80000000}},
      {"a transparent colour",
       "<spPr><effectLst><outerShdw><srgbClr val=\"000000\"><alpha val=\"0\"/></srgbClr>"
       "</outerShdw></effectLst></spPr>",
       "", {}},
      {"an empty own list removes the style's", "<spPr><effectLst/></spPr>",
       "<style><effectRef idx=\"1\"/></style>", {}},
      {"the theme's, with the reference colour", "<spPr/>",
       "<style><effectRef idx=\"1\"><srgbClr val=\"FF0000\"/></effectRef></style>",
       {true, 4, 2.12, 2.12, 0xFFFF0000}},
      {"past the theme's list", "<spPr/>", "<style><effectRef idx=\"3\"/></style>", {}},
  };
  for (const Case& c : cases) {
    Themed t(kLineStyles);
    const auto sppr = parse(c.sppr);
    const auto style = c.style.empty() ? nullptr : parse(c.style);
    const Node* props[] = {&sppr->root()};
    const Shadow s = resolve_effect(t.ctx, props, style ? &style->root() : nullptr);
    EXPECT_EQ(s.present, c.want.present) << c.name;
    if (!s.present) continue;
    // Lengths are compared as they would be written, so that 2.1213 matches the 2.12 in the table.
    EXPECT_EQ(fmt_num(s.blur), fmt_num(c.want.blur)) << c.name;
    EXPECT_EQ(fmt_num(s.dx), fmt_num(c.want.dx)) << c.name;
    EXPECT_EQ(fmt_num(s.dy), fmt_num(c.want.dy)) << c.name;
    EXPECT_EQ(s.color, c.want.color) << c.name;
  }
}

// ---- the shape writer ----

constexpr Box kBox{127000, 254000, 1270000, 635000};  // at (10, 20), 100 x 50 points

// Returns the markup of one shape placed in kBox. Only out is cleared first, so an overlay set
// before the call is used, and defs keeps what earlier calls added.
std::string draw(SlideRenderCtx& ctx, std::string_view xfrm, std::string_view geometry,
                 const Paint& fill, const std::optional<LineStyle>& outline, Shadow shadow = {}) {
  const auto x = parse(xfrm);
  const auto g = parse(geometry);
  ctx.out.clear();
  shape_geometry_svg(ctx, {}, kBox, x->root().attributes, &g->root(), fill, outline, shadow);
  return ctx.out;
}

TEST(ShapeDrawing, PlacementFlipsShadowAndOverlay) {
  SlideRenderCtx ctx;
  const Paint red = SolidPaint{0xFFFF0000};
  const Shadow shadow{true, 4, 1, 2, 0x66000000};
  // Both 1 and true switch a flip on, while the yes in the next call does not.
  EXPECT_EQ(draw(ctx, "<xfrm flipH=\"1\" flipV=\"true\"/>", "<prstGeom/>", red, std::nullopt),
            "<g transform=\"translate(10 20) translate(100 0) scale(-1 1) translate(0 50) scale(1 "
            "-1)\"><path d=\"M0 0L100 0L100 50L0 50Z\" fill=\"#ff0000\"/></g>");
  EXPECT_EQ(draw(ctx, "<xfrm flipH=\"yes\"/>", "<prstGeom/>", NoFill{}, std::nullopt, shadow),
            "<g transform=\"translate(10 20)\"></g>");
  // The shape had no fill and no outline, so its shadow wrote no filter and took no id; that is
  // why the next filter is s1.
  EXPECT_EQ(ctx.defs, "");
  EXPECT_EQ(draw(ctx, "<xfrm/>", "<prstGeom/>", red, std::nullopt, shadow),
            "<g filter=\"url(#s1)\"><g transform=\"translate(10 20)\"><path d=\"M0 0L100 0L100 "
            "50L0 50Z\" fill=\"#ff0000\"/></g></g>");
  // The blur of 4 is halved to a deviation of 2, and the alpha 0x66 is 102 / 255 = 0.4.
  EXPECT_EQ(ctx.defs,
            "<filter id=\"s1\" x=\"-50%\" y=\"-50%\" width=\"200%\" height=\"200%\" "
            "color-interpolation-filters=\"sRGB\"><feDropShadow dx=\"1\" dy=\"2\" "
            "stdDeviation=\"2\" flood-color=\"#000000\" flood-opacity=\"0.4\"/></filter>");
  ctx.pending_overlay = FillOverlay{SolidPaint{0xFF0000FF}, "multiply"};
  EXPECT_EQ(draw(ctx, "<xfrm/>", "<prstGeom/>", red, std::nullopt),
            "<g transform=\"translate(10 20)\"><g style=\"isolation:isolate\"><path d=\"M0 0L100 "
            "0L100 50L0 50Z\" fill=\"#ff0000\"/><g style=\"mix-blend-mode:multiply\"><path d=\"M0 "
            "0L100 0L100 50L0 50Z\" fill=\"#0000ff\"/></g></g></g>");
  // The filled shape used the overlay up, so the next one would be drawn without it.
  EXPECT_FALSE(ctx.pending_overlay);
}

// The width of 0.1 is raised to 0.5 for the heads. The triangle is then 3 · 0.5 = 1.5 long and
// 0.75 to each side, the arrow 5 · 0.5 = 2.5 long and 0.5 to each side. The line runs from (0, 0)
// to (100, 50), so the tail turns by atan2(50, 100) = 26.57 degrees and the head by the opposite
// direction, -153.43.
TEST(ShapeDrawing, ArrowheadsSitOnOpenPathEndsOnly) {
  SlideRenderCtx ctx;
  LineStyle line;
  line.width = 0.1;
  line.head = LineEnd{"triangle", 3, 3};
  line.tail = LineEnd{"arrow", 2, 5};
  const std::string open = draw(ctx, "<xfrm/>", "<prstGeom prst=\"line\"/>", NoFill{}, line);
  // Sized as for a 0.5 point line, pointing away from the line at each end.
  EXPECT_NE(open.find("<path transform=\"translate(0 0) rotate(-153.43)\" d=\"M0 0L-1.5 "
                      "-0.75L-1.5 0.75Z\" fill=\"#000000\"/>"),
            std::string::npos)
      << open;
  EXPECT_NE(open.find("<path transform=\"translate(100 50) rotate(26.57)\" d=\"M-2.5 -0.5L0 "
                      "0L-2.5 0.5\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.5\" "
                      "stroke-linecap=\"round\"/>"),
            std::string::npos)
      << open;
  // Without a prst the geometry is a closed rectangle, and in this output only a head would write
  // a rotation.
  const std::string closed = draw(ctx, "<xfrm/>", "<prstGeom/>", NoFill{}, line);
  EXPECT_EQ(closed.find("rotate("), std::string::npos);
  // A degenerate end (its point equals its direction) draws nothing.
  ctx.out.clear();
  line_end_svg(ctx, LineEnd{"oval", 3, 3}, Point{1, 1}, Point{1, 1}, 1, 0xFF000000);
  EXPECT_EQ(ctx.out, "");
}

TEST(ShapeDrawing, TheOuterTransformRotatesAboutTheCentre) {
  const auto attrs = [](std::string_view xml) { return parse(xml); };
  const auto rotated = attrs("<xfrm rot=\"5400000\" flipH=\"1\"/>");
  // The centre of kBox is (10 + 50, 20 + 25) = (60, 45). With the last argument false, flipH is
  // left out.
  EXPECT_EQ(shape_transform_attr(rotated->root().attributes, kBox, false), "rotate(90 60 45)");
  EXPECT_EQ(shape_transform_attr(rotated->root().attributes, kBox, true),
            "rotate(90 60 45) translate(60 45) scale(-1 1) translate(-60 -45)");
  const auto plain = attrs("<xfrm/>");
  // Allowing flips adds nothing when the element asks for none.
  EXPECT_EQ(shape_transform_attr(plain->root().attributes, kBox, true), "");
}

}  // namespace
}  // namespace tw::office::slide
