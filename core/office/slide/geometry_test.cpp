/*
 * Feeds small XML snippets through preset_geometry_svg and compares the SVG path text, flags, text
 * rectangles and end points that come back. The helpers build on each other: geometry_tree parses,
 * eval adds the shape size, first_d takes the first path's text, and custom wraps guides and
 * commands in a custGeom. Guide values cannot be read directly, so the formula tests draw a guide
 * as a coordinate and read it back in points. Two tests walk the compiled-in preset table instead
 * of fixed snippets.
 */
#include "core/office/slide/geometry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tw::office::slide {
namespace {

// A shape of 100 x 50 points.
constexpr double kW = 1270000, kH = 635000;

// The caller must hold the returned pointer while it uses nodes of the tree. A parse failure is
// reported together with the offending XML.
std::shared_ptr<const xml::XmlTree> geometry_tree(std::string_view xml) {
  auto parsed = xml::xml_parse_tree(xml);
  EXPECT_TRUE(parsed) << xml;
  return parsed ? *parsed : nullptr;
}

// The temporary tree lives until the end of the full expression, which is long enough because the
// result holds its own strings and numbers and no node pointers.
GeometryResult eval(std::string_view geometry, double w = kW, double h = kH) {
  return preset_geometry_svg(&geometry_tree(geometry)->root(), w, h);
}

std::string first_d(std::string_view geometry) {
  const GeometryResult r = eval(geometry);
  return r.paths.empty() ? "" : r.paths[0].d;
}

// The path carries no w or h, so its scale is 1 and coordinates are plain EMU: x="12700" draws at
// 1 point. There is no avLst either, which leaves the whole guide budget to the guides passed in.
std::string custom(std::string_view guides, std::string_view path) {
  return "<custGeom><gdLst>" + std::string(guides) + "</gdLst><pathLst><path>" +
         std::string(path) + "</path></pathLst></custGeom>";
}

TEST(PresetGeometry, TheTableHoldsTheStandardsPresets) {
  const std::set<std::string> want = {
      "accentBorderCallout1", "accentBorderCallout2", "accentBorderCallout3", "accentCallout1",
      "accentCallout2", "accentCallout3", "actionButtonBackPrevious", "actionButtonBeginning",
      "actionButtonBlank", "actionButtonDocument", "actionButtonEnd", "actionButtonForwardNext",
      "actionButtonHelp", "actionButtonHome", "actionButtonInformation", "actionButtonMovie",
      "actionButtonReturn", "actionButtonSound", "arc", "bentArrow", "bentConnector2",
      "bentConnector3", "bentConnector4", "bentConnector5", "bentUpArrow", "bevel", "blockArc",
      "borderCallout1", "borderCallout2", "borderCallout3", "bracePair", "bracketPair",
      "callout1", "callout2", "callout3", "can", "chartPlus", "chartStar", "chartX", "chevron",
      "chord", "circularArrow", "cloud", "cloudCallout", "corner", "cornerTabs", "cube",
      "curvedConnector2", "curvedConnector3", "curvedConnector4", "curvedConnector5",
      "curvedDownArrow", "curvedLeftArrow", "curvedRightArrow", "curvedUpArrow", "decagon",
      "diagStripe", "diamond", "dodecagon", "donut", "doubleWave", "downArrow",
      "downArrowCallout", "ellipse", "ellipseRibbon", "ellipseRibbon2",
      "flowChartAlternateProcess", "flowChartCollate", "flowChartConnector", "flowChartDecision",
      "flowChartDelay", "flowChartDisplay", "flowChartDocument", "flowChartExtract",
      "flowChartInputOutput", "flowChartInternalStorage", "flowChartMagneticDisk",
      "flowChartMagneticDrum", "flowChartMagneticTape", "flowChartManualInput",
      "flowChartManualOperation", "flowChartMerge", "flowChartMultidocument",
      "flowChartOfflineStorage", "flowChartOffpageConnector", "flowChartOnlineStorage",
      "flowChartOr", "flowChartPredefinedProcess", "flowChartPreparation", "flowChartProcess",
      "flowChartPunchedCard", "flowChartPunchedTape", "flowChartSort", "flowChartSummingJunction",
      "flowChartTerminator", "foldedCorner", "frame", "funnel", "gear6", "gear9", "halfFrame",
      "heart", "heptagon", "hexagon", "homePlate", "horizontalScroll", "irregularSeal1",
      "irregularSeal2", "leftArrow", "leftArrowCallout", "leftBrace", "leftBracket",
      "leftCircularArrow", "leftRightArrow", "leftRightArrowCallout", "leftRightCircularArrow",
      "leftRightRibbon", "leftRightUpArrow", "leftUpArrow", "lightningBolt", "line", "lineInv",
      "mathDivide", "mathEqual", "mathMinus", "mathMultiply", "mathNotEqual", "mathPlus", "moon",
      "nonIsoscelesTrapezoid", "noSmoking", "notchedRightArrow", "octagon", "parallelogram",
      "pentagon", "pie", "pieWedge", "plaque", "plaqueTabs", "plus", "quadArrow",
      "quadArrowCallout", "rect", "ribbon", "ribbon2", "rightArrow", "rightArrowCallout",
      "rightBrace", "rightBracket", "round1Rect", "round2DiagRect", "round2SameRect", "roundRect",
      "rtTriangle", "smileyFace", "snip1Rect", "snip2DiagRect", "snip2SameRect", "snipRoundRect",
      "squareTabs", "star10", "star12", "star16", "star24", "star32", "star4", "star5", "star6",
      "star7", "star8", "straightConnector1", "stripedRightArrow", "sun", "swooshArrow",
      "teardrop", "trapezoid", "triangle", "upArrowCallout", "upDownArrow", "upArrow",
      "upDownArrowCallout", "uturnArrow", "verticalScroll", "wave", "wedgeEllipseCallout",
      "wedgeRectCallout", "wedgeRoundRectCallout",
  };
  // The table is unordered, so its names are gathered into a sorted set first. Comparing whole
  // sets fails on an extra preset as well as on a missing one.
  std::set<std::string> names;
  for (const auto& [name, node] : preset_shape_table()) names.insert(name);
  EXPECT_EQ(names, want);
}

// The expected rectangle uses L commands, whereas rect_geometry writes H and V, so these cases
// also show that the "rect" preset was found in the table and the plain fallback was not used. The
// ellipse is four quarter arcs with radii 50 and 25, starting at the middle of the left edge.
TEST(PresetGeometry, PresetsDrawTheirStandardPaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"rect", "M0 0L100 0L100 50L0 50Z"},
      {"no such preset", "M0 0L100 0L100 50L0 50Z"},
      {"triangle", "M0 50L50 0L100 50Z"},
      {"ellipse", "M0 25A50 25 0 0 1 50 0A50 25 0 0 1 100 25A50 25 0 0 1 50 50A50 25 0 0 1 0 25Z"},
      {"line", "M0 0L100 50"},
  };
  for (const auto& [name, d] : cases)
    EXPECT_EQ(first_d("<prstGeom prst=\"" + name + "\"/>"), d) << name;
  // No geometry element at all must give the same result as the "rect" preset.
  EXPECT_EQ(preset_geometry_svg(nullptr, kW, kH).paths[0].d, "M0 0L100 0L100 50L0 50Z");
  // The shape's own adjust value replaces the preset's default before the guides use it.
  EXPECT_EQ(first_d("<prstGeom prst=\"triangle\"><avLst><gd name=\"adj\" fmla=\"val 0\"/>"
                    "</avLst></prstGeom>"),
            "M0 50L0 0L100 50Z");
}

// Runs each preset with its default adjust values on a wide, a tall and a one-point square shape,
// since guides built on the shorter side or on w - h change sign or vanish between them.
TEST(PresetGeometry, EveryPresetDrawsAtEverySize) {
  for (const auto& [name, node] : preset_shape_table()) {
    for (const auto& [w, h] : {std::pair{kW, kH}, {kH, kW}, {12700.0, 12700.0}}) {
      const GeometryResult r = eval("<prstGeom prst=\"" + name + "\"/>", w, h);
      ASSERT_FALSE(r.paths.empty()) << name;
      for (const GeometryPath& p : r.paths) {
        // The command letters the path writer emits cannot spell "nan" or "inf", so a match can
        // only come from a number that was not finite.
        EXPECT_EQ(p.d.find("nan"), std::string::npos) << name;
        EXPECT_EQ(p.d.find("inf"), std::string::npos) << name;
      }
    }
  }
}

TEST(PresetGeometry, TextRectangles) {
  const GeometryResult line = eval("<prstGeom prst=\"line\"/>");
  // Exact comparison of doubles is fine here because 1270000 / 12700 and 635000 / 12700 are whole
  // numbers.
  EXPECT_EQ(std::tie(line.text_l, line.text_t, line.text_r, line.text_b),
            std::make_tuple(0.0, 0.0, 100.0, 50.0));
  // The rect element has no attributes, so its edges all read as 0; this differs from a missing
  // rect, which gives the full box. The moveTo is needed: without any path text the fallback box
  // would replace the text rectangle with 100 by 50.
  const GeometryResult empty_rect =
      eval("<custGeom><rect/><pathLst><path><moveTo><pt x=\"0\" y=\"0\"/></moveTo></path>"
           "</pathLst></custGeom>");
  EXPECT_EQ(std::tie(empty_rect.text_l, empty_rect.text_t, empty_rect.text_r, empty_rect.text_b),
            std::make_tuple(0.0, 0.0, 0.0, 0.0));
}

// Expected values are the guide divided by 12700. "at2 0 1" is 90 degrees, 5400000, which gives
// 425.2, and "sqrt 161290000" is 12700, which gives 1. The zero cases cover a zero divisor, a
// blank formula, an unknown operator, a name that is neither guide nor number, a number beyond the
// range of a double, and missing arguments.
TEST(GuideFormulas, EachOperatorAndItsDegenerateCases) {
  // The value of guide "v" drawn as the x of a line's end, in points (12700 EMU each).
  struct Case {
    std::string fmla;
    std::string x;
  } cases[] = {
      {"*/ 127000 3 2", "15"},  {"*/ 127000 3 0", "0"},   {"+- 127000 12700 25400", "9"},
      {"+/ 127000 127000 2", "10"}, {"+/ 1 1 0", "0"}, {"?: 1 12700 25400", "1"},
      {"?: 0 12700 25400", "2"}, {"abs -12700", "1"},   {"at2 0 1", "425.2"},
      {"cat2 127000 1 0", "10"}, {"sat2 127000 0 1", "10"}, {"cos 127000 0", "10"},
      {"sin 127000 5400000", "10"}, {"tan 12700 2700000", "1"}, {"max 12700 25400", "2"},
      {"min 12700 25400", "1"}, {"mod 38100 50800 0", "5"}, {"pin 12700 0 25400", "1"},
      {"pin 0 50800 25400", "2"}, {"pin 0 12700 25400", "1"}, {"sqrt -4", "0"},
      {"sqrt 161290000", "1"}, {"val nothing", "0"}, {"val w", "100"},
      {"  \t ", "0"},           {"frob 1 2 3", "0"},     {"val 1e999", "0"},
      {"*/ 12700", "0"},
  };
  // Each fmla goes into a guide v that is used as the x of a line's end, so the only part of the
  // path text that varies is that number.
  for (const Case& c : cases) {
    EXPECT_EQ(first_d(custom("<gd name=\"v\" fmla=\"" + c.fmla + "\"/>",
                             "<moveTo><pt x=\"0\" y=\"0\"/></moveTo><lnTo><pt x=\"v\" y=\"0\"/>"
                             "</lnTo>")),
              "M0 0L" + c.x + " 0")
        << c.fmla;
  }
}

// The 4000 guides share one name, yet each element counts against the budget. The guide v is then
// element 4001 and is never evaluated, so the token "v" matches no guide, is no number either, and
// draws at 0.
TEST(GuideFormulas, TheGuideBudgetEndsAt4000Elements) {
  std::string guides;
  for (int i = 0; i < 4000; ++i) guides += "<gd name=\"g\" fmla=\"val 12700\"/>";
  const std::string path = "<moveTo><pt x=\"0\" y=\"0\"/></moveTo><lnTo><pt x=\"v\" y=\"0\"/></lnTo>";
  EXPECT_EQ(first_d(custom(guides + "<gd name=\"v\" fmla=\"val 25400\"/>", path)), "M0 0L0 0");
  // Cutting one guide off the end makes v element 4000, the last one inside the budget, and its
  // 25400 EMU draw at 2 points.
  guides.resize(guides.size() - std::string("<gd name=\"g\" fmla=\"val 12700\"/>").size());
  EXPECT_EQ(first_d(custom(guides + "<gd name=\"v\" fmla=\"val 25400\"/>", path)), "M0 0L2 0");
}

// In the scale case w="2" maps x = 1 to half the width, 50 points, while h="0" is not positive and
// leaves y in EMU, so 12700 is 1 point. The whole turn starts at angle 0, which puts the centre at
// -10 and the halfway point at -20. A zero radius and a curve short of points add nothing after
// the M.
TEST(GeometryPaths, CommandsScalesAndDirections) {
  struct Case {
    std::string name, path_attrs, commands, d;
  } cases[] = {
      {"path scale", " w=\"2\" h=\"0\"",
       "<moveTo><pt x=\"1\" y=\"12700\"/></moveTo><lnTo><pt x=\"2\" y=\"0\"/></lnTo>",
       "M50 1L100 0"},
      {"a scale that does not read", " w=\"x\"", "<moveTo><pt x=\"12700\" y=\"0\"/></moveTo>",
       "M1 0"},
      {"a whole turn", "",
       "<moveTo><pt x=\"0\" y=\"0\"/></moveTo><arcTo wR=\"127000\" hR=\"127000\" stAng=\"0\" "
       "swAng=\"21600000\"/>",
       "M0 0A10 10 0 0 1 -20 0A10 10 0 0 1 0 0"},
      {"a zero radius", "",
       "<moveTo><pt x=\"0\" y=\"0\"/></moveTo><arcTo wR=\"0\" hR=\"127000\" stAng=\"0\" "
       "swAng=\"5400000\"/>",
       "M0 0"},
      {"a quadratic with one point", "",
       "<moveTo><pt x=\"0\" y=\"0\"/></moveTo><quadBezTo><pt x=\"1\" y=\"1\"/></quadBezTo>",
       "M0 0"},
      {"curves", "",
       "<moveTo><pt x=\"0\" y=\"0\"/></moveTo><quadBezTo><pt x=\"12700\" y=\"0\"/><pt "
       "x=\"25400\" y=\"12700\"/></quadBezTo><cubicBezTo><pt x=\"0\" y=\"0\"/><pt x=\"0\" "
       "y=\"12700\"/><pt x=\"12700\" y=\"25400\"/></cubicBezTo><close/>",
       "M0 0Q1 0 2 1C0 0 0 1 1 2Z"},
  };
  for (const Case& c : cases) {
    const GeometryResult r = eval("<custGeom><pathLst><path" + c.path_attrs + ">" + c.commands +
                                  "</path></pathLst></custGeom>");
    // The size is asserted before indexing, so a wrong count stops the test instead of reading
    // past the end.
    ASSERT_EQ(r.paths.size(), 1u) << c.name;
    EXPECT_EQ(r.paths[0].d, c.d) << c.name;
  }
  // Where a line starts and ends, and from where, for its arrowheads.
  const GeometryResult line = eval("<prstGeom prst=\"line\"/>");
  const GeometryPath& p = line.paths[0];
  // These are optionals, so each must be set before the comparisons below dereference it.
  ASSERT_TRUE(p.start && p.second && p.end && p.prev);
  // With a single segment the second point is also the end, and the point before the end is also
  // the start.
  EXPECT_EQ(std::tie(p.start->x, p.start->y, p.second->x, p.second->y),
            std::make_tuple(0.0, 0.0, 100.0, 50.0));
  EXPECT_EQ(std::tie(p.prev->x, p.prev->y, p.end->x, p.end->y),
            std::make_tuple(0.0, 0.0, 100.0, 50.0));
  EXPECT_FALSE(p.closed);
}

// Both "false" and "0" turn the stroke off, and a fill mode other than "none" still counts as
// filled.
TEST(GeometryPaths, PathFlagsAndTheFallbackRectangle) {
  const GeometryResult flags = eval(
      "<custGeom><pathLst><path fill=\"none\" stroke=\"false\"><moveTo><pt x=\"0\" y=\"0\"/>"
      "</moveTo></path><path fill=\"darken\" stroke=\"0\"><close/></path><path/></pathLst>"
      "</custGeom>");
  // Three path elements give two results: a lone close writes "Z" and is kept, while the path
  // without commands has no text and is dropped.
  ASSERT_EQ(flags.paths.size(), 2u);
  EXPECT_FALSE(flags.paths[0].fill);
  EXPECT_FALSE(flags.paths[0].stroke);
  EXPECT_EQ(flags.paths[1].fill_mode, "darken");
  EXPECT_TRUE(flags.paths[1].fill);
  EXPECT_FALSE(flags.paths[1].stroke);
  EXPECT_TRUE(flags.paths[1].closed);
  // A missing pathLst and a pathLst holding only an empty path must both end in the fallback,
  // recognisable by its H and V commands.
  for (std::string_view empty : {"<custGeom/>", "<custGeom><pathLst><path/></pathLst></custGeom>"}) {
    const GeometryResult r = eval(empty);
    ASSERT_EQ(r.paths.size(), 1u) << empty;
    EXPECT_EQ(r.paths[0].d, "M0 0H100V50H0Z") << empty;
    EXPECT_EQ(r.text_r, 100) << empty;
  }
}

}  // namespace
}  // namespace tw::office::slide
