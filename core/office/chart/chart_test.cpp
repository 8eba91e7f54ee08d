/*
 * Draws small hand-built charts and checks the SVG that comes out, along with direct checks of the
 * text, layout, number and cache helpers. String builders assemble the chart XML, `Fixture` packs
 * it with its related parts into an in-memory package, and its `draw` runs `chart_frame_svg` and
 * parses the result into a flat element list in document order. The definitions are put before the
 * body, so where a plot is clipped the first `rect` is the clip rectangle and the bars start at
 * index 1. That rectangle reaches 4 points past the plot on each side, which is where the 4 and 8
 * in the geometry checks come from.
 */
#include "core/office/chart/chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/fs/positioned.h"
#include "core/office/chart/internal.h"
#include "core/package/zip_testing.h"

namespace tw::office {
namespace {

using namespace chart;

// The root element of a chart must declare these prefixes, since the builders below write `c:` and
// `a:` names throughout; the user-shape part in the last group of tests reuses them.
constexpr std::string_view kNs =
    "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
// `Fixture::rel` appends a short type such as "themeOverride" to this to form the full
// relationship type.
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A number cache of these values; NaN leaves a point out.
std::string num_cache(const std::vector<double>& values, std::string_view code = "General") {
  // The point count includes the values left out, so a gap keeps its place: {1, NaN, 3, 4} gives a
  // count of 4 and points 0, 2 and 3.
  std::string out = "<c:numCache><c:formatCode>" + std::string(code) +
                    "</c:formatCode><c:ptCount val=\"" + std::to_string(values.size()) + "\"/>";
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isnan(values[i]))
      out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + fmt::format("{}", values[i]) +
             "</c:v></c:pt>";
  return out + "</c:numCache>";
}

// The texts go into the XML unescaped, so callers must pass strings without markup characters.
std::string str_cache(const std::vector<std::string>& texts) {
  std::string out = "<c:strCache><c:ptCount val=\"" + std::to_string(texts.size()) + "\"/>";
  for (std::size_t i = 0; i < texts.size(); ++i)
    out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + texts[i] + "</c:v></c:pt>";
  return out + "</c:strCache>";
}

// Builds one series. An empty `name` leaves out the `c:tx` element, which makes the chart fall
// back to a name such as "Series 3"; `extra` goes in before the categories and values and carries
// shape properties, point overrides or data labels. Without `cats` the series has no category
// element at all.
std::string ser(std::string_view name, const std::vector<double>& values,
                std::string_view extra = "", const std::vector<std::string>& cats = {}) {
  std::string out = "<c:ser>";
  if (!name.empty()) out += "<c:tx><c:v>" + std::string(name) + "</c:v></c:tx>";
  out += extra;
  if (!cats.empty()) out += "<c:cat><c:strRef>" + str_cache(cats) + "</c:strRef></c:cat>";
  return out + "<c:val><c:numRef>" + num_cache(values) + "</c:numRef></c:val></c:ser>";
}

// `root_extra` lands directly under the root, ahead of the chart element, which is where a style
// number belongs; `chart_extra` lands inside the chart, ahead of the plot area, and carries the
// title settings or the legend.
std::string chart_part(std::string_view plot_area, std::string_view chart_extra = "",
                       std::string_view root_extra = "") {
  return "<c:chartSpace " + std::string(kNs) + ">" + std::string(root_extra) + "<c:chart>" +
         std::string(chart_extra) + "<c:plotArea>" + std::string(plot_area) +
         "</c:plotArea></c:chart></c:chartSpace>";
}

// A chart with a single named series takes that name as its title. Turning this off gives the
// title's height back to the plot and keeps the title out of the collected texts.
constexpr std::string_view kNoTitle = "<c:autoTitleDeleted val=\"1\"/>";
// The major gridlines matter to the tests that count lines: the value axis draws one for each tick
// label.
constexpr std::string_view kAxes =
    "<c:catAx><c:axId val=\"1\"/></c:catAx><c:valAx><c:axId val=\"2\"/><c:majorGridlines/>"
    "</c:valAx>";

// Owns copies of its strings, because the parsed tree they come from is gone when `Fixture::draw`
// returns.
struct Element {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;
};

// One chart drawn in a 400 × 300 frame; its output parsed back as SVG.
struct Drawn {
  std::string body, defs;
  std::vector<Element> elements;

  // The pointers refer into `elements`, so the `Drawn` must outlive them. That is why tests keep
  // the drawing in a local variable before calling this, whereas `texts` returns copies and can be
  // called on a temporary.
  std::vector<const Element*> all(std::string_view name) const {
    std::vector<const Element*> out;
    for (const auto& e : elements)
      if (e.name == name) out.push_back(&e);
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto* e : all("text")) out.push_back(e->text);
    return out;
  }
  // Throws when the attribute is missing or does not start with a number, which fails the test
  // that asked for it.
  double num(const Element* e, const std::string& key) const { return std::stod(e->attrs.at(key)); }
};

// Appends the node before its children, so the list follows document order and an index into `all`
// is also a drawing order. Later checks depend on this, for example when they take the last path
// as the series of a radar chart.
void flatten(const xml::XmlNode& node, std::vector<Element>& out) {
  Element e{std::string(node.name), {}, std::string(node.text)};
  for (const auto& a : node.attributes) e.attrs[std::string(a.key)] = std::string(a.value);
  out.push_back(std::move(e));
  for (const auto& c : node.children) flatten(c, out);
}

// Holds the parts of one package. The chart part goes in first and related parts are added with
// `rel`; nothing is zipped until `draw`.
struct Fixture {
  std::vector<package::testing::Member> members;
  std::string chart_rels;
  std::vector<ChartUserShape> shapes_seen;
  std::vector<ChartShapeXform> xforms;

  explicit Fixture(std::string chart) {
    members.push_back({"xl/charts/chart1.xml", std::move(chart)});
  }
  // The id comes from the member count before the new part is added: the chart is already there,
  // so the first call makes rId1 and the second rId2. The part is stored under "xl/charts/" plus
  // the target as written, with no resolving of "..", so a caller with a target such as
  // "../theme/x.xml" has to rename the last member afterwards. Returns the fixture so that calls
  // can be chained.
  Fixture& rel(std::string_view type, std::string_view target, std::string data) {
    chart_rels += "<Relationship Id=\"rId" + std::to_string(members.size()) + "\" Type=\"" +
                  std::string(kRelNs) + std::string(type) + "\" Target=\"" + std::string(target) +
                  "\"/>";
    members.push_back({"xl/charts/" + std::string(target), std::move(data)});
    return *this;
  }

  // Each call works on a copy of the members with fresh counters and output texts, so one fixture
  // can be drawn repeatedly. Pass `parse` as false for huge output: `body` and `defs` are filled
  // but `elements` stays empty.
  Drawn draw(ChartHooks hooks = {}, ChartBox frame = {0, 0, 400, 300}, bool parse = true) {
    auto all = members;
    all.push_back({"_rels/.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                   "relationships\"/>"});
    // The relationship part is added just for charts that have related parts, so the plain
    // fixtures also cover a chart without one.
    if (!chart_rels.empty())
      all.push_back({"xl/charts/_rels/chart1.xml.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "relationships\">" +
                         chart_rels + "</Relationships>"});
    const std::string zip = package::testing::make_zip(all);
    auto package = OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(zip)));
    EXPECT_TRUE(package);
    Drawn out;
    std::uint32_t ids = 0;
    std::size_t count = 0;
    const OfficeTheme theme = read_theme_colors(nullptr);
    // The theme's colours are reached through these names: text 1 is the dark slot and background
    // 1 the light one, which is why the outline in the background colour is expected to be white.
    const std::map<std::string, std::string, std::less<>> map = {{"tx1", "dk1"}, {"bg1", "lt1"}};
    ChartCanvas canvas{**package, out.body, out.defs, ids, "", theme, map, count, std::move(hooks)};
    chart_frame_svg(canvas, "xl/charts/chart1.xml", frame);
    if (!parse) return out;
    // The chart writes bare elements, so they need a single root to parse as XML. The definitions
    // come first, which puts the clip rectangle ahead of the bars.
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><defs>" + out.defs +
                            "</defs>" + out.body + "</svg>";
    auto tree = xml::xml_parse_tree(svg);
    // An ASSERT cannot be used in a function that returns a value. If the output does not parse,
    // the failure shows the SVG and `elements` stays empty, so the size checks in the test fail as
    // well.
    EXPECT_TRUE(tree) << svg;
    if (tree) flatten((*tree)->root(), out.elements);
    return out;
  }
};

// ---- primitives ----

TEST(ChartText, WidthsAndWrapping) {
  // A CJK character is one font size wide: 2 × 10 = 20.
  EXPECT_DOUBLE_EQ(chart_text_width("中文", 10), 20);
  // Latin characters count 0.55 of the font size: 2 × 5.5 = 11.
  EXPECT_DOUBLE_EQ(chart_text_width("ab", 10), 11);
  // Width goes by character and not by byte: this one takes two bytes in UTF-8 yet measures 5.5,
  // not 11.
  EXPECT_DOUBLE_EQ(chart_text_width("é", 10), 5.5);
  // At size 10, "aaa bbb" is 7 × 5.5 = 38.5 wide, so it fits in 40 and breaks in 30. Empty text
  // still gives one empty line, but a blank line between two others is dropped. Runs of spaces
  // collapse and the ends are trimmed. A word wider than the limit stays whole on its own line
  // instead of being split.
  const struct {
    std::string_view text;
    double width;
    std::vector<std::string> lines;
  } cases[] = {
      {"aaa bbb", 30, {"aaa", "bbb"}},
      {"aaa bbb", 40, {"aaa bbb"}},
      {"", 40, {""}},
      {"a\n\nb", 40, {"a", "b"}},
      {"  lead   and trail  ", 400, {"lead and trail"}},
      {"unbreakablewordthatiswide x", 10, {"unbreakablewordthatiswide", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(chart_wrap_text(c.text, 10, c.width), c.lines) << c.text;
}

TEST(ChartText, TextElementEscapesAndStyles) {
  // The colour is packed as alpha, red, green, blue. With alpha FF no opacity attribute is
  // written, and the quotes in the font name are escaped because they sit inside an attribute.
  EXPECT_EQ(chart_svg_text(1, 2, 10, 0xFF112233, "start", true, "'A'", "a<b&c"),
            "<text x=\"1\" y=\"2\" font-size=\"10\" font-family=\"&#39;A&#39;\" "
            "text-anchor=\"start\" dominant-baseline=\"central\" font-weight=\"700\" "
            "fill=\"#112233\">a&lt;b&amp;c</text>");
  // Alpha 0x80 is 128 / 255 = 0.502, written as 0.5.
  EXPECT_EQ(svg_color_attrs(0x80FF0000, "fill"), "fill=\"#ff0000\" fill-opacity=\"0.5\"");
  // The first 40 characters reach just past the x attribute, enough to show that the text turns
  // about its own anchor point (5, 6).
  EXPECT_EQ(chart_svg_text_rotated(5, 6, 10, 0xFF000000, "end", false, "f", "x").substr(0, 40),
            "<text transform=\"rotate(-90 5 6)\" x=\"5\" ");
}

TEST(ChartText, RichTextFillsFields) {
  auto tree = xml::xml_parse_tree(
      "<rich><bodyPr/><p><pPr/><r><t>A </t></r><fld type=\"SERIESNAME\"><t>old</t></fld></p>"
      "<p><fld type=\"VALUE\"><t>[v]</t></fld><fld type=\"CELLRANGE\"><t> cells</t></fld>"
      "<endParaRPr/></p></rich>");
  ASSERT_TRUE(tree);
  // The series name and value fields take the arguments in place of their stored text "old" and
  // "[v]", while the cell range field keeps its stored " cells". Paragraphs are joined with a line
  // break. The XML has no prefixes, so the helper is seen to work on local names.
  EXPECT_EQ(chart_rich_text((*tree)->root().children, "North", "42"), "A North\n42 cells");
}

TEST(ChartLayout, ManualRectangles) {
  // Fractions are taken of the 400 × 300 frame. The first case gives x 0.1 × 400 = 40, y 0.2 × 300
  // = 60, right 40 + 200 = 240 and bottom 60 + 75 = 135. Anything but edge mode, including no mode
  // at all, yields no rectangle, and so does a zero width or a missing height. A negative x is
  // accepted and may push the box outside the frame, and spaces around a number are ignored.
  const struct {
    std::string_view layout;
    std::optional<ChartBox> box;
  } cases[] = {
      {"<xMode val=\"edge\"/><x val=\"0.1\"/><y val=\"0.2\"/><w val=\"0.5\"/><h val=\"0.25\"/>",
       ChartBox{40, 60, 240, 135}},
      {"<xMode val=\"factor\"/><x val=\"0.1\"/><y val=\"0.2\"/><w val=\"0.5\"/><h val=\"0.25\"/>",
       std::nullopt},
      {"<x val=\"0.1\"/><y val=\"0.2\"/><w val=\"0.5\"/><h val=\"0.25\"/>", std::nullopt},
      {"<xMode val=\"edge\"/><x val=\"0.1\"/><y val=\"0.2\"/><w val=\"0\"/><h val=\"0.25\"/>",
       std::nullopt},
      {"<xMode val=\"edge\"/><x val=\"0.1\"/><y val=\"0.2\"/><w val=\"0.5\"/>", std::nullopt},
      {"<xMode val=\"edge\"/><x val=\"-0.1\"/><y val=\" 0.5 \"/><w val=\"0.5\"/><h val=\"0.25\"/>",
       ChartBox{-40, 150, 160, 225}},
  };
  for (const auto& c : cases) {
    auto tree = xml::xml_parse_tree("<e><layout><manualLayout>" + std::string(c.layout) +
                                    "</manualLayout></layout></e>");
    ASSERT_TRUE(tree);
    const auto box = manual_layout_rect((*tree)->root().children, {0, 0, 400, 300});
    // Both sides must agree on having a value before the corners are read, since the expected box
    // is dereferenced below.
    ASSERT_EQ(box.has_value(), c.box.has_value()) << c.layout;
    if (box) {
      EXPECT_DOUBLE_EQ(box->x0, c.box->x0);
      EXPECT_DOUBLE_EQ(box->y0, c.box->y0);
      EXPECT_DOUBLE_EQ(box->x1, c.box->x1);
      EXPECT_DOUBLE_EQ(box->y1, c.box->y1);
    }
  }
}

TEST(ChartNumbers, GeneralAndPlainCodes) {
  // The last rows are the least obvious. A negative value in a code with its own second section
  // loses its minus sign, so -3 becomes "(3)". A trailing comma divides by a thousand: 2500
  // becomes 2.5, and the half rounds away from zero to 3, where rounding to even would give 2. A
  // date code is outside the plain set, so 42 comes back as general text. In the general rows,
  // 12345678901 is still below 1e11 and is written in full, while 123456789012 turns scientific.
  const struct {
    double value;
    std::string_view code, text;
  } cases[] = {
      {0, "General", "0"},
      {1.5, "", "1.5"},
      {1.0 / 3, "General", "0.333333333"},
      {123456.789012, "general", "123456.789"},
      {12345678901.0, "General", "12345678901"},
      {123456789012.0, "General", "1.23457E+11"},
      {1e-10, "General", "1E-10"},
      {-2.5e12, "General", "-2.5E+12"},
      {0.25, "0%", "25%"},
      {0.125, "0.0%", "12.5%"},
      {1234567.891, "#,##0.00", "1,234,567.89"},
      {-3, "0;(0)", "(3)"},
      {0, "0;-0;\"zero\"", "zero"},
      {7, "\"$\"0", "$7"},
      {2500, "#,##0,\"k\"", "3k"},
      {42, "yyyy-mm-dd", "42"},
  };
  for (const auto& c : cases) EXPECT_EQ(chart_number_text(c.value, c.code), c.text) << c.code;
}

// ---- the model ----

TEST(ChartModel, ValuesFromCaches) {
  // The declared count is a hint, not a bound. A point at index 5 stretches a count of 3 to a size
  // of 6. The size is capped at 10000, so index 10000 is dropped and a count of 20000 is cut. A
  // negative count is ignored and the points alone set the size. "x" and "inf" are not accepted as
  // values, so those places stay empty.
  const struct {
    std::string_view xml;
    std::size_t size;
    std::vector<std::size_t> present;
  } cases[] = {
      {"<ptCount val=\"3\"/><pt idx=\"5\"><v>1</v></pt>", 6, {5}},
      {"<ptCount val=\"2\"/><pt idx=\"10000\"><v>1</v></pt><pt idx=\"0\"><v>x</v></pt>", 2, {}},
      {"<ptCount val=\"20000\"/>", 10000, {}},
      {"<ptCount val=\"-1\"/><pt idx=\"1\"><v>2</v></pt><pt idx=\"0\"><v>inf</v></pt>", 2, {1}},
  };
  for (const auto& c : cases) {
    auto tree = xml::xml_parse_tree("<val><numRef><numCache>" + std::string(c.xml) +
                                    "</numCache></numRef></val>");
    ASSERT_TRUE(tree);
    const auto values = chart_values(&(*tree)->root());
    EXPECT_EQ(values.size(), c.size) << c.xml;
    std::vector<std::size_t> present;
    // Collects the indexes that hold a value, so that gaps and sizes can be compared separately.
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i]) present.push_back(i);
    EXPECT_EQ(present, c.present) << c.xml;
  }
}

// A rough brightness for ordering shades: the sum of the three channels, 0 to 765. "#4472c4" gives
// 68 + 114 + 196 = 378. Expects a "#" and six hex digits.
double lightness(const std::string& hex) {
  const auto v = std::stoul(hex.substr(1), nullptr, 16);
  return double((v >> 16) & 0xFF) + double((v >> 8) & 0xFF) + double(v & 0xFF);
}

// The clip rectangle carries no fill attribute, so skipping rectangles without one leaves the
// bars.
std::vector<std::string> bar_fills(const Drawn& d) {
  std::vector<std::string> out;
  for (const auto* r : d.all("rect"))
    if (r->attrs.contains("fill")) out.push_back(r->attrs.at("fill"));
  return out;
}

TEST(ChartModel, SeriesColoursByStyle) {
  // Thirteen series go twice through the six accents and start a third round, so indexes 0, 6 and
  // 12 share accent 1 and show how a repeated accent is varied.
  std::string series;
  for (int i = 0; i < 13; ++i) series += ser("", {1});
  // The style element is passed as root content. The fixture and its drawing are temporaries that
  // live until the end of the return expression, and `bar_fills` returns copies, so nothing
  // dangles.
  auto fills = [&](std::string_view style) {
    return bar_fills(
        Fixture(
            chart_part("<c:barChart>" + series + "</c:barChart>" + std::string(kAxes), "", style))
            .draw());
  };
  const auto plain = fills("");
  ASSERT_EQ(plain.size(), 13u);
  EXPECT_EQ(plain[0], "#4472c4");
  EXPECT_EQ(plain[5], "#70ad47");
  EXPECT_LT(lightness(plain[6]), lightness(plain[0]));   // accent1, darker
  EXPECT_GT(lightness(plain[12]), lightness(plain[0]));  // accent1, lighter
  // Styles 2 and 102 are the plain accents; the old and the new number mean the same style.
  EXPECT_EQ(fills("<c:style val=\"2\"/>"), plain);
  EXPECT_EQ(fills("<c:style val=\"102\"/>"), plain);
  // Style 1 shades grey, style 3 shades accent1, from dark to light.
  for (const auto style : {"<c:style val=\"1\"/>", "<c:style val=\"3\"/>"}) {
    const auto shades = fills(style);
    ASSERT_EQ(shades.size(), 13u);
    for (std::size_t i = 1; i < shades.size(); ++i)
      EXPECT_GT(lightness(shades[i]), lightness(shades[i - 1])) << style << i;
  }
  // The middle one of the thirteen shades; equal red and green digits tell a grey from a tinted
  // colour.
  const auto grey = fills("<c:style val=\"1\"/>")[6];
  EXPECT_EQ(grey.substr(1, 2), grey.substr(3, 2));
}

TEST(ChartModel, SeriesNamesLimitsAndPointColours) {
  // One series more than the 64 that are kept from the line chart.
  std::string many;
  for (int i = 0; i < 65; ++i) many += ser("", {1});
  Fixture f(chart_part("<c:barChart><c:grouping val=\"clustered\"/>" + ser("A", {1}) +
                           ser("B", {1}) + ser("", {1}) + "</c:barChart><c:lineChart>" + many +
                           "</c:lineChart>" + std::string(kAxes),
                       "<c:legend><c:legendPos val=\"r\"/></c:legend>"));
  // Unnamed series are numbered over the whole chart, not within their plot: the third bar series
  // is "Series 3", and "Series 60" is the 57th of the line chart.
  const auto texts = f.draw().texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Series 3"), texts.end());
  // 3 + 64 series: the legend lists the first 60 of them.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Series 60"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "Series 61"), texts.end());

  // A gradient dPt does not colour its point; a solid one does; a pie varies colours always.
  Fixture pie(chart_part(
      "<c:pieChart><c:varyColors val=\"0\"/>" +
      ser("P", {1, 1, 1},
          "<c:dPt><c:idx val=\"0\"/><c:spPr><a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr "
          "val=\"FF0000\"/></a:gs><a:gs pos=\"100000\"><a:srgbClr val=\"00FF00\"/></a:gs>"
          "</a:gsLst></a:gradFill></c:spPr></c:dPt>"
          "<c:dPt><c:idx val=\"1\"/><c:spPr><a:solidFill><a:srgbClr val=\"123456\"/>"
          "</a:solidFill></c:spPr></c:dPt>") +
      "</c:pieChart>"));
  // The drawing is held in a local because `slices` points into it.
  const Drawn pie_drawn = pie.draw();
  const auto slices = pie_drawn.all("path");
  ASSERT_EQ(slices.size(), 3u);
  EXPECT_EQ(slices[0]->attrs.at("fill"), "#4472c4");
  EXPECT_EQ(slices[1]->attrs.at("fill"), "#123456");
  // The third accent, although `varyColors` is 0: the setting does not stop a pie from colouring
  // its slices one by one.
  EXPECT_EQ(slices[2]->attrs.at("fill"), "#a5a5a5");
}

TEST(ChartModel, PointLabels) {
  // Values shown, one point hidden, one with its own text around the value.
  Fixture f(
      chart_part("<c:lineChart>" +
                 ser("S", {1, 2, 3},
                     "<c:dLbls><c:dLbl><c:idx val=\"1\"/><c:delete val=\"1\"/></c:dLbl>"
                     "<c:dLbl><c:idx val=\"2\"/><c:tx><c:rich><a:p><a:r><a:t>top </a:t></a:r>"
                     "<a:fld type=\"VALUE\"><a:t>x</a:t></a:fld></a:p></c:rich></c:tx></c:dLbl>"
                     "<c:showVal val=\"1\"/></c:dLbls>") +
                 "</c:lineChart>" + std::string(kAxes)));
  const auto texts = f.draw().texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "1"), texts.end());
  // The literal run "top " is kept and the value field's stored "x" gives way to the point's value
  // 3. The override has its own text but no show flag, so it takes `showVal` from the series.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "top 3"), texts.end());

  // Without showVal only an override that shows itself gets a label.
  Fixture g(chart_part("<c:barChart>" +
                       ser("S", {13, 27},
                           "<c:dLbls><c:dLbl><c:idx val=\"1\"/><c:showVal val=\"1\"/></c:dLbl>"
                           "</c:dLbls>") +
                       "</c:barChart>" + std::string(kAxes)));
  // The values 13 and 27 cannot be mistaken for round tick labels or for category numbers, so the
  // counts below reflect the data labels alone.
  const auto only = g.draw().texts();
  EXPECT_EQ(std::count(only.begin(), only.end(), "13"), 0);
  EXPECT_EQ(std::count(only.begin(), only.end(), "27"), 1);
}

// ---- axes and plots ----

std::vector<std::string> tick_labels(const Drawn& d) {
  std::vector<std::string> out;
  // Value labels stand to the left of their axis and end at it, while category labels are centred.
  // The anchor is therefore enough to tell them apart, and the labels come out from the lowest
  // tick to the highest.
  for (const auto* t : d.all("text"))
    if (t->attrs.at("text-anchor") == "end") out.push_back(t->text);
  return out;
}

TEST(ChartAxes, ValueScales) {
  // With a fixed maximum of 55 the step is again 20, so the last tick is 40 and none is written at
  // the maximum itself; a major unit of 0 is treated as not given. For 100 to 104 the step is 2
  // and the axis gets one more step at either end, 98 to 106. Percent stacking fixes the range at
  // 0 to 100 % whatever the values are.
  const struct {
    std::string plot;
    std::vector<std::string> ticks;
  } cases[] = {
      // 0 .. 52.5 in five intervals of 10.5 (a frame 155 points high asks for five): the step
      // rounds up to 20.
      {"<c:barChart>" + ser("", {10, 50}) + "</c:barChart>" + std::string(kAxes),
       {"0", "20", "40", "60"}},
      // Nearly equal values do not start at 0.
      {"<c:barChart>" + ser("", {100, 102, 104}) + "</c:barChart>" + std::string(kAxes),
       {"98", "100", "102", "104", "106"}},
      {"<c:barChart>" + ser("", {10, 50}) +
           "</c:barChart><c:catAx/><c:valAx><c:scaling><c:max val=\"55\"/></c:scaling>"
           "<c:majorUnit val=\"0\"/></c:valAx>",
       {"0", "20", "40"}},
      {"<c:barChart><c:grouping val=\"percentStacked\"/>" + ser("", {1, 3}) + ser("", {3, 1}) +
           "</c:barChart>" + std::string(kAxes),
       {"0%", "20%", "40%", "60%", "80%", "100%"}},
  };
  for (const auto& c : cases) {
    Fixture f(chart_part(c.plot, kNoTitle));
    // The low frame keeps the interval count at five, and a taller one could ask for more ticks.
    // The title is off for the same reason, as it would take height from the plot.
    EXPECT_EQ(tick_labels(f.draw({}, {0, 0, 400, 155})), c.ticks) << c.plot;
  }
}

TEST(ChartAxes, DeletedValueAxisKeepsGridlines) {
  Fixture f(
      chart_part("<c:barChart>" + ser("", {10, 50}) +
                     "</c:barChart><c:catAx/><c:valAx><c:delete val=\"1\"/><c:majorGridlines/>"
                     "</c:valAx>",
                 kNoTitle));
  // Same values and frame as the first scale case, so the hidden axis still has the ticks 0, 20,
  // 40 and 60, and thus four gridlines although no label is written.
  const auto d = f.draw({}, {0, 0, 400, 155});
  EXPECT_TRUE(tick_labels(d).empty());
  std::size_t grid = 0;
  // Gridlines are told from the axis line by their lighter grey; adding the comparison's result
  // counts the matches.
  for (const auto* l : d.all("line")) grid += l->attrs.at("stroke") == "#d9d9d9";
  EXPECT_EQ(grid, 4u);
}

TEST(ChartPlots, ClusteredAndStackedBars) {
  // Three clustered series: each bar is slot / 4.5 wide, the cluster centred in its slot.
  Fixture f(chart_part("<c:barChart>" + ser("", {1, 2}) + ser("", {2, 3}) + ser("", {3, 1}) +
                       "</c:barChart>" + std::string(kAxes)));
  const auto d = f.draw();
  const auto bars = d.all("rect");
  ASSERT_EQ(bars.size(), 7u);  // the clip rectangle and six bars
  // Removing 4 points on both sides of the clip rectangle gives the plot width, shared here by two
  // categories.
  const double slot = (d.num(bars[0], "width") - 8) / 2;
  for (std::size_t i = 1; i < bars.size(); ++i)
    EXPECT_NEAR(d.num(bars[i], "width"), slot / 4.5, 0.02);
  const double left = d.num(bars[0], "x") + 4;
  // The gap between clusters is 1.5 bar widths, so a slot holds 3 + 1.5 = 4.5 of them and half the
  // gap, 0.75 of a bar, lies before the first bar.
  EXPECT_NEAR(d.num(bars[1], "x") - left, 0.75 * slot / 4.5, 0.02);

  // Stacked 3 and -2 at one point start at the zero line and go either way; a stacked point's
  // positive bars sum to the top of the stack.
  Fixture s(chart_part("<c:barChart><c:grouping val=\"stacked\"/><c:overlap val=\"100\"/>" +
                       ser("", {3, 1}) + ser("", {-2, 2}) + "</c:barChart>" + std::string(kAxes)));
  // Stacked bars are written point by point: indexes 1 and 2 are the 3 and -2 of the first point,
  // 3 and 4 are the 1 and 2 of the second.
  const auto sd = s.draw();
  const auto sb = sd.all("rect");
  ASSERT_EQ(sb.size(), 5u);
  // The zero line is found by the darker grey of axis lines. The last line is a starting value so
  // that the pointer is valid before the search.
  const auto* zero = sd.all("line").back();
  for (const auto* l : sd.all("line"))
    if (l->attrs.at("stroke") == "#bfbfbf") zero = l;
  const double y0 = sd.num(zero, "y1");
  // Point 0: 3 up from zero, -2 down from zero.
  EXPECT_NEAR(sd.num(sb[1], "y") + sd.num(sb[1], "height"), y0, 0.02);
  EXPECT_NEAR(sd.num(sb[2], "y"), y0, 0.02);
  // Heights for 3 and -2 must be in the ratio 3 : 2, whatever scale the axis picked.
  EXPECT_NEAR(sd.num(sb[1], "height") / sd.num(sb[2], "height"), 1.5, 0.01);
  // Point 1: 1 then 2 on top of it, together as tall as 3.
  EXPECT_NEAR(sd.num(sb[3], "y"), sd.num(sb[4], "y") + sd.num(sb[4], "height"), 0.02);
  // The tolerance is a little wider where several written coordinates are added, since their
  // rounding adds up.
  EXPECT_NEAR(sd.num(sb[3], "height") + sd.num(sb[4], "height"), sd.num(sb[1], "height"), 0.03);
}

TEST(ChartPlots, PercentBarsFillTheAxis) {
  Fixture f(chart_part("<c:barChart><c:grouping val=\"percentStacked\"/><c:overlap val=\"100\"/>" +
                       ser("", {1, 3}) + ser("", {3, 1}) + "</c:barChart>" + std::string(kAxes)));
  const auto d = f.draw();
  const auto bars = d.all("rect");
  ASSERT_EQ(bars.size(), 5u);
  // The plot height without the 4-point margins of the clip rectangle.
  const double inner = d.num(bars[0], "height") - 8;
  EXPECT_NEAR(d.num(bars[1], "height") + d.num(bars[2], "height"), inner, 0.03);
  EXPECT_NEAR(d.num(bars[3], "height") + d.num(bars[4], "height"), inner, 0.03);
  // Both points total 4, so the first stack splits into 1/4 and 3/4 of the height and its upper
  // bar is three times its lower one.
  EXPECT_NEAR(d.num(bars[1], "height") * 3, d.num(bars[2], "height"), 0.05);
}

TEST(ChartPlots, LinesBreakAtGapsAndAreasSpan) {
  const double gap = std::nan("");
  Fixture f(chart_part("<c:lineChart>" + ser("", {1, gap, 3, 4}) + "</c:lineChart>" +
                       std::string(kAxes)));
  const auto d = f.draw();
  const auto paths = d.all("path");
  ASSERT_EQ(paths.size(), 1u);
  const std::string& line = paths[0]->attrs.at("d");
  // The gap after the first value makes two subpaths: a lone start for 1, then a start and one
  // line for 3 and 4. The three values present each get a circle.
  EXPECT_EQ(std::count(line.begin(), line.end(), 'M'), 2);
  EXPECT_EQ(std::count(line.begin(), line.end(), 'L'), 1);
  EXPECT_EQ(d.all("circle").size(), 3u);

  // Line widths from the outline, clamped; a hidden line keeps its markers.
  const struct {
    // Widths are in EMU, 12700 to the point. Zero is raised to 0.25, 600000 would be 47.2 points
    // and is cut to 20, and without an outline the default 2.25 applies.
    std::string_view ln;
    std::string width;
  } widths[] = {{"<a:ln w=\"0\"/>", "0.25"}, {"<a:ln w=\"600000\"/>", "20"}, {"", "2.25"}};
  for (const auto& w : widths) {
    Fixture g(chart_part("<c:lineChart>" +
                         ser("", {1, 2}, "<c:spPr>" + std::string(w.ln) + "</c:spPr>") +
                         "</c:lineChart>" + std::string(kAxes)));
    const Drawn drawn = g.draw();
    const auto p = drawn.all("path");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]->attrs.at("stroke-width"), w.width);
  }

  // A plain area of four points runs from edge to edge; a stacked one from slot middles.
  for (const bool stacked : {false, true}) {
    Fixture a(chart_part(std::string("<c:areaChart>") +
                         (stacked ? "<c:grouping val=\"stacked\"/>" : "") + ser("", {1, 2, 3, 2}) +
                         "</c:areaChart>" + std::string(kAxes)));
    const auto ad = a.draw();
    const auto clip = ad.all("rect")[0];
    // The inner plot edges, taken back from the clip rectangle.
    const double ix0 = ad.num(clip, "x") + 4, ix1 = ix0 + ad.num(clip, "width") - 8;
    const std::string& area = ad.all("path")[0]->attrs.at("d");
    // Picks the x of the path's first move. With four points a slot is a quarter of the plot, so
    // the stacked area starts an eighth of the width in and the plain one right at the edge.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(area, m, std::regex("^M([-0-9.]+) ")));
    const double slot = (ix1 - ix0) / 4;
    EXPECT_NEAR(std::stod(m[1]), stacked ? ix0 + slot / 2 : ix0, 0.02);
    // A closed path shows that the area runs back along its base and is not left as an open line.
    EXPECT_EQ(area.back(), 'Z');
  }
}

TEST(ChartPlots, ScatterScales) {
  // Without x values the points are placed at 1, 2, 3 and so on, and a missing y still uses up its
  // place, so seven points need an axis to 8. Values 5 to 9 pull the axis down to 0, whereas -5 to
  // -1 are not stretched up to it.
  const struct {
    std::string series;
    std::vector<std::string> x_labels;
  } cases[] = {
      // No x values: 1..7 with one value missing still counts seven.
      {ser("", {1, 2, 3, std::nan(""), 5, 6, 7}), {"0", "2", "4", "6", "8"}},
      {"<c:ser><c:xVal><c:numRef>" + num_cache({5, 6, 7, 8, 9}) +
           "</c:numRef></c:xVal><c:yVal><c:numRef>" + num_cache({1, 2, 3, 4, 5}) +
           "</c:numRef></c:yVal></c:ser>",
       {"0", "2", "4", "6", "8", "10"}},
      {"<c:ser><c:xVal><c:numRef>" + num_cache({-5, -4, -3, -2, -1}) +
           "</c:numRef></c:xVal><c:yVal><c:numRef>" + num_cache({1, 2, 3, 4, 5}) +
           "</c:numRef></c:yVal></c:ser>",
       {"-5", "-4", "-3", "-2", "-1"}},
  };
  for (const auto& c : cases) {
    Fixture f(chart_part("<c:scatterChart><c:scatterStyle val=\"marker\"/>" + c.series +
                             "</c:scatterChart><c:valAx/><c:valAx/>",
                         kNoTitle));
    const auto d = f.draw();
    std::vector<std::string> labels;
    // On a scatter chart the x labels are the centred ones, as category labels are elsewhere.
    for (const auto* t : d.all("text"))
      if (t->attrs.at("text-anchor") == "middle") labels.push_back(t->text);
    EXPECT_EQ(labels, c.x_labels) << c.series;
    EXPECT_TRUE(d.all("path").empty());  // markers only
  }
}

TEST(ChartAxes, CategoryLabels) {
  // Numeric categories take the axis's own code unless it is linked to the source, then the
  // cache's; "General" formats nothing.
  auto numeric = [](std::string_view cache_code) {
    return "<c:ser><c:cat><c:numRef>" + num_cache({1, 2}, cache_code) +
           "</c:numRef></c:cat><c:val><c:numRef>" + num_cache({3, 4}) +
           "</c:numRef></c:val></c:ser>";
  };
  // The same categories read "1.0" with the axis's own code and "1.00" once the axis is linked to
  // its source. The general code is recognised in capitals too. In the last case the text
  // properties ask for capitals, which are applied to the label text itself and not left to a
  // style.
  const struct {
    std::string series, axis;
    std::vector<std::string> labels;
  } cases[] = {
      {numeric("0.00"), "<c:numFmt formatCode=\"0.0\" sourceLinked=\"0\"/>", {"1.0", "2.0"}},
      {numeric("0.00"), "<c:numFmt formatCode=\"0.0\" sourceLinked=\"1\"/>", {"1.00", "2.00"}},
      {numeric("GENERAL"), "", {"1", "2"}},
      {ser("", {3, 4}, "", {"ab", "cd"}),
       "<c:txPr><a:bodyPr/><a:p><a:pPr><a:defRPr cap=\"all\"/></a:pPr></a:p></c:txPr>",
       {"AB", "CD"}},
  };
  for (const auto& c : cases) {
    Fixture f(chart_part(
        "<c:barChart>" + c.series + "</c:barChart><c:catAx>" + c.axis + "</c:catAx><c:valAx/>",
        kNoTitle));
    const auto d = f.draw();
    std::vector<std::string> labels;
    for (const auto* t : d.all("text"))
      if (t->attrs.at("text-anchor") == "middle") labels.push_back(t->text);
    EXPECT_EQ(labels, c.labels) << c.axis;
  }

  // 40 categories of 10 points each in a 200-point plot: only some of them are written.
  std::vector<std::string> cats;
  std::vector<double> values;
  for (int i = 0; i < 40; ++i) {
    cats.push_back(fmt::format("c{:02}", i));  // 3 characters: 16.5 points at size 10
    values.push_back(i + 1);
  }
  Fixture many(chart_part(
      "<c:barChart>" + ser("", values, "", cats) + "</c:barChart>" + std::string(kAxes), kNoTitle));
  // Forty slots in a frame 220 points wide have at most 5.5 points each, against labels 16.5
  // points wide, so writing them all would make them overlap.
  const auto d = many.draw({}, {0, 0, 220, 300});
  std::vector<std::string> shown;
  for (const auto* t : d.all("text"))
    if (t->attrs.at("text-anchor") == "middle") shown.push_back(t->text);
  // Must stop the test here if it fails, because the first two entries are read below.
  ASSERT_GE(shown.size(), 2u);
  EXPECT_LT(shown.size(), 20u);
  EXPECT_EQ(shown[0], "c00");
  // Labels are thinned by skipping categories from the first one on, so "c00" stays and its
  // neighbour goes.
  EXPECT_NE(shown[1], "c01");
}

TEST(ChartPlots, BarOutlinesAndClampedBars) {
  // An outline of 25400 EMU is 25400 / 12700 = 2 points.
  const struct {
    std::string root, series_props;
    std::optional<std::string> stroke, width;
  } cases[] = {
      {"", "", std::nullopt, std::nullopt},
      // Chart style 12 outlines every bar in the background colour.
      {"<c:style val=\"12\"/>", "", "#ffffff", "0.75"},
      {"",
       "<c:spPr><a:solidFill><a:srgbClr val=\"112233\"/></a:solidFill><a:ln w=\"25400\">"
       "<a:solidFill><a:srgbClr val=\"445566\"/></a:solidFill></a:ln></c:spPr>",
       "#445566", "2"},
  };
  for (const auto& c : cases) {
    Fixture f(chart_part(
        "<c:barChart>" + ser("", {1, 2}, c.series_props) + "</c:barChart>" + std::string(kAxes),
        kNoTitle, c.root));
    const auto d = f.draw();
    const auto bars = d.all("rect");
    ASSERT_EQ(bars.size(), 3u);
    // An absent attribute becomes an empty optional, so the plain case can expect no outline at
    // all and not merely an empty value.
    EXPECT_EQ(bars[1]->attrs.contains("stroke") ? std::optional(bars[1]->attrs.at("stroke"))
                                                : std::nullopt,
              c.stroke);
    EXPECT_EQ(bars[1]->attrs.contains("stroke-width")
                  ? std::optional(bars[1]->attrs.at("stroke-width"))
                  : std::nullopt,
              c.width);
  }

  // A bar beyond the axis maximum is cut at the inner rectangle; its label still shows.
  Fixture cut(chart_part("<c:barChart>" +
                             ser("", {1, 9}, "<c:dLbls><c:showVal val=\"1\"/></c:dLbls>") +
                             "</c:barChart><c:catAx/><c:valAx><c:scaling><c:max val=\"5\"/>"
                             "</c:scaling></c:valAx>",
                         kNoTitle));
  const auto d = cut.draw();
  const auto bars = d.all("rect");
  ASSERT_EQ(bars.size(), 3u);
  // The value 9 lies above the maximum of 5, so the bar's top is the plot's top edge, 4 points
  // below the edge of the clip rectangle.
  EXPECT_NEAR(d.num(bars[2], "y"), d.num(bars[0], "y") + 4, 0.01);
  const auto texts = d.texts();
  // The axis ends at 5 and there are two categories, so a "9" can come from the data label alone.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "9"), texts.end());
}

// ---- round charts ----

TEST(ChartRound, PieSlicesAndLabels) {
  // The start angle runs clockwise from 12 o'clock, which puts 90 at 3 o'clock. The values 1, 1
  // and 2 of a total of 4 then take 90, 90 and 180 degrees.
  Fixture f(chart_part("<c:pieChart><c:firstSliceAng val=\"90\"/>" + ser("", {1, 1, 2}) +
                           "<c:dLbls><c:showPercent val=\"1\"/></c:dLbls></c:pieChart>",
                       kNoTitle));
  const auto d = f.draw();
  const auto slices = d.all("path");
  ASSERT_EQ(slices.size(), 3u);
  // The plot: 400 × 300 inset by 3 % and 4 %, so r = 138 around (200, 150); the first slice
  // starts at 3 o'clock and ends at 6 o'clock, the half slice runs from 9 to 3.
  EXPECT_EQ(slices[0]->attrs.at("d"), "M200 150L338 150A138 138 0 0 1 200 288Z");
  // A half circle is drawn with the large-arc flag at 0. The start and end are opposite each
  // other, so the sweep flag alone decides the side.
  EXPECT_EQ(slices[2]->attrs.at("d"), "M200 150L62 150A138 138 0 0 1 338 150Z");
  EXPECT_EQ(d.texts(), (std::vector<std::string>{"25%", "25%", "50%"}));
  for (const auto* t : d.all("text")) {
    EXPECT_EQ(t->attrs.at("fill"), "#ffffff");
    EXPECT_EQ(t->attrs.at("font-weight"), "700");
  }

  Fixture one(chart_part("<c:pieChart>" + ser("", {0, 5, 0}) + "</c:pieChart>", kNoTitle));
  const auto one_drawn = one.draw();
  const auto full = one_drawn.all("path");
  ASSERT_EQ(full.size(), 3u);
  // An SVG arc whose start and end coincide draws nothing, so a slice that takes the whole pie is
  // made of two half circles. The two zero slices still write a path, which keeps the slice's
  // index at 1.
  EXPECT_EQ(full[1]->attrs.at("d"), "M338 150A138 138 0 1 1 62 150A138 138 0 1 1 338 150Z");

  Fixture zeros(chart_part("<c:pieChart>" + ser("", {0, 0}) + "</c:pieChart>", kNoTitle));
  // With a total of 0 there are no shares to compute, and the chart writes nothing.
  EXPECT_TRUE(zeros.draw().body.empty());
}

TEST(ChartRound, DoughnutHoleAndOutsideLabels) {
  Fixture f(chart_part("<c:doughnutChart><c:holeSize val=\"75\"/>" + ser("", {1, 1}) +
                           "<c:dLbls><c:showVal val=\"1\"/></c:dLbls></c:doughnutChart>",
                       kNoTitle));
  const auto d = f.draw();
  const auto hole = d.all("circle");
  ASSERT_EQ(hole.size(), 1u);
  // The hole is 75 % of the radius: 0.75 × 138 = 103.5.
  EXPECT_EQ(hole[0]->attrs.at("r"), "103.5");
  const auto labels = d.all("text");
  ASSERT_EQ(labels.size(), 2u);
  // The label sits halfway through the ring, at (1 + 0.75) / 2 = 0.875 of the radius. The first of
  // two equal slices runs from 12 to 6 o'clock, so its middle points straight right and the whole
  // offset is in x.
  EXPECT_NEAR(d.num(labels[0], "x") - 200, 0.875 * 138, 0.02);

  // A slice under 60 degrees with category names sits outside at 1.18 r; showPercent off on one
  // label hides that slice's percentage only.
  Fixture g(
      chart_part("<c:pieChart>" + ser("", {50, 310}, "", {"Small slice", "Big"}) +
                     "<c:dLbls><c:dLbl><c:idx val=\"1\"/><c:showPercent val=\"0\"/></c:dLbl>"
                     "<c:showPercent val=\"1\"/><c:showCatName val=\"1\"/></c:dLbls></c:pieChart>",
                 kNoTitle));
  const auto gd = g.draw();
  const auto texts = gd.texts();
  // The share 50 / 360 is 13.9 %, shown as 14 %. Category name and percentage are separate text
  // elements, so the second slice, with its percentage off, contributes its name alone.
  EXPECT_EQ(texts, (std::vector<std::string>{"Small slice", "14%", "Big"}));
  const auto all = gd.all("text");
  // Slices start at 12 o'clock, which is -90 degrees in SVG's axes, and the middle of a 50-degree
  // slice is 25 further on.
  const double mid = (-90 + 25) * 3.141592653589793 / 180;
  EXPECT_NEAR(gd.num(all[0], "x"), 200 + std::cos(mid) * 138 * 1.18, 0.02);
}

TEST(ChartRound, Radar) {
  Fixture two(chart_part("<c:radarChart>" + ser("", {1, 2}) + "</c:radarChart>", kNoTitle));
  // Two points cannot enclose an area, so no radar is drawn below three.
  EXPECT_TRUE(two.draw().body.empty());
  Fixture three(
      chart_part("<c:radarChart>" + ser("", {5, std::nan(""), 5}) + "</c:radarChart>", kNoTitle));
  const auto d = three.draw();
  // One spoke for each of the three points, including the one without a value.
  EXPECT_EQ(d.all("line").size(), 3u);
  const auto paths = d.all("path");
  ASSERT_FALSE(paths.empty());
  // The series goes through the centre at its missing spoke.
  EXPECT_NE(paths.back()->attrs.at("d").find("L200 150"), std::string::npos);
}

// ---- titles, legends, data tables ----

TEST(ChartTitles, WhenAndHow) {
  // The explicit title shows how its two paragraphs are joined with a space into one line. The
  // last case has a chart style part beside the chart, which switches the defaults from 12-point
  // bold black to 14-point regular dark grey.
  const struct {
    std::string chart_extra;
    std::string series;
    bool chart_style;
    std::optional<std::string> title;
    std::string size, weight;
  } cases[] = {
      {"", ser("Only", {1}), false, "Only", "12", "700"},
      {"<c:autoTitleDeleted val=\"1\"/>", ser("Only", {1}), false, std::nullopt, "", ""},
      {"", ser("A", {1}) + ser("B", {1}), false, std::nullopt, "", ""},
      {"<c:title><c:tx><c:rich><a:p/><a:p><a:r><a:t> </a:t></a:r></a:p></c:rich></c:tx>"
       "</c:title>",
       ser("Only", {1}), false, std::nullopt, "", ""},
      {"<c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r></a:p><a:p><a:r><a:t>2024"
       "</a:t></a:r></a:p></c:rich></c:tx></c:title>",
       ser("A", {1}) + ser("B", {1}), false, "Sales 2024", "12", "700"},
      {"", ser("Styled", {1}), true, "Styled", "14", ""},
  };
  for (const auto& c : cases) {
    Fixture f(chart_part("<c:lineChart>" + c.series + "</c:lineChart>" + std::string(kAxes),
                         c.chart_extra));
    // An empty style element is enough: what changes the defaults is that the related part exists.
    if (c.chart_style) f.rel("chartStyle", "style1.xml", "<cs:chartStyle xmlns:cs=\"urn:cs\"/>");
    const auto d = f.draw();
    const Element* title = nullptr;
    // These charts have no legend, so a text equal to the series name is the title.
    for (const auto* t : d.all("text"))
      if (c.title && t->text == *c.title) title = t;
    ASSERT_EQ(title != nullptr, c.title.has_value()) << c.chart_extra;
    if (!title) continue;
    EXPECT_EQ(title->attrs.at("font-size"), c.size);
    // A missing weight is read as an empty string, which stands for normal weight in the table.
    EXPECT_EQ(title->attrs.contains("font-weight") ? title->attrs.at("font-weight") : "", c.weight);
    EXPECT_EQ(title->attrs.at("fill"), c.chart_style ? "#595959" : "#000000");
  }

  Fixture spaced(chart_part("<c:lineChart>" + ser("A", {1}) + "</c:lineChart>",
                            "<c:title><c:tx><c:rich><a:p><a:pPr><a:defRPr spc=\"300\"/></a:pPr>"
                            "<a:r><a:t>Wide</a:t></a:r></a:p></c:rich></c:tx></c:title>"));
  // Spacing is given in hundredths of a point: 300 becomes 3.
  EXPECT_NE(spaced.draw().body.find("<text letter-spacing=\"3\" "), std::string::npos);
}

TEST(ChartLegends, OrderAndWidth) {
  // Returns the two series names in the order they are written, leaving out axis labels and other
  // texts. `texts` returns copies, so looping over the result of a temporary drawing is fine.
  auto legend_texts = [](std::string_view grouping, std::string_view pos) {
    Fixture f(chart_part("<c:barChart><c:barDir val=\"col\"/><c:grouping val=\"" +
                             std::string(grouping) + "\"/>" + ser("First", {1}) +
                             ser("Second", {1}) + "</c:barChart>" + std::string(kAxes),
                         "<c:legend><c:legendPos val=\"" + std::string(pos) + "\"/></c:legend>"));
    std::vector<std::string> out;
    for (const auto& t : f.draw().texts())
      if (t == "First" || t == "Second") out.push_back(t);
    return out;
  };
  // Beside a stacked column the legend is read from top to bottom, so it is reversed to match the
  // stack, where the last series is on top. In a legend below the plot, or with clustered bars,
  // the series order stands.
  EXPECT_EQ(legend_texts("stacked", "r"), (std::vector<std::string>{"Second", "First"}));
  EXPECT_EQ(legend_texts("stacked", "b"), (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(legend_texts("clustered", "r"), (std::vector<std::string>{"First", "Second"}));

  // A very long name: the column takes 35 % of the plot width, and the plot gives that up.
  const std::string name(200, 'n');
  Fixture wide(chart_part("<c:lineChart>" + ser(name, {1, 2}) + ser("b", {1, 2}) +
                              "</c:lineChart>" + std::string(kAxes),
                          "<c:legend/>"));
  const auto d = wide.draw();
  const auto* clip = d.all("rect")[0];
  const auto* key = d.all("rect")[1];
  // The frame's 3 % margin is 12 points, which leaves 376 from 12 to 388. The legend column takes
  // 0.35 × 376 = 131.6 of it and starts at 256.4, and the colour key is 5 points further in, at
  // 261.4.
  EXPECT_NEAR(d.num(key, "x"), 388 - 0.35 * 376 + 5, 0.02);
  // The plot's right edge, without the clip margin, must not reach into the legend column.
  EXPECT_LE(d.num(clip, "x") + d.num(clip, "width") - 4, 388 - 0.35 * 376 + 0.02);
}

TEST(ChartTables, RowsKeysAndRules) {
  Fixture f(chart_part("<c:barChart>" + ser("A", {1, 2, 3, 4}, "", {"q1", "q2", "q3", "q4"}) +
                       ser("B", {4, 3, 2, std::nan("")}) + "</c:barChart>" + std::string(kAxes) +
                       "<c:dTable/>"));
  const auto d = f.draw();
  // Every grey rule that is not a gridline (one gridline per tick label) belongs to the table.
  std::size_t grey = 0;
  for (const auto* l : d.all("line")) grey += l->attrs.at("stroke") == "#d9d9d9";
  // Table rules and gridlines share one grey, so the gridlines are taken off by counting the tick
  // labels.
  const std::size_t rules = grey - tick_labels(d).size();
  // A heading row and two series rows need 3 + 1 horizontal rules, four categories need five
  // vertical ones, and there is one more besides.
  EXPECT_EQ(rules, 3u + 1 + 5 + 1);
  const auto texts = d.texts();
  for (const auto* want : {"q1", "q4", "A", "B", "4", "2"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
}

// ---- the frame ----

TEST(ChartFrames, ThemeOverrideAndUserShapes) {
  // Two unnamed series, so that the first shows the overridden accent 1 and the second shows
  // accent 2.
  Fixture f(chart_part("<c:barChart>" + ser("", {1}) + ser("", {1}) + "</c:barChart>" +
                       std::string(kAxes)));
  f.rel("themeOverride", "../theme/themeOverride1.xml",
        "<a:themeOverride xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
        "<a:clrScheme name=\"x\"><a:accent1><a:srgbClr val=\"FF0000\"/></a:accent1>"
        "<a:accent2><a:srgbClr val=\"F00\"/></a:accent2></a:clrScheme></a:themeOverride>");
  // `rel` stored the part under a name that still contains ".."; the package needs the resolved
  // one for the relationship to find it.
  f.members.back().name = "xl/theme/themeOverride1.xml";
  f.rel("chartUserShapes", "../drawings/drawing1.xml",
        "<c:userShapes " + std::string(kNs) +
            " xmlns:cdr=\"http://schemas.openxmlformats.org/drawingml/2006/chartDrawing\">"
            "<cdr:relSizeAnchor><cdr:from><cdr:x>0.1</cdr:x></cdr:from><cdr:to><cdr:x>0.5</cdr:x>"
            "<cdr:y>0.3</cdr:y></cdr:to><cdr:sp/></cdr:relSizeAnchor>"
            "<cdr:relSizeAnchor><cdr:from><cdr:x>0.1</cdr:x><cdr:y>0.1</cdr:y></cdr:from><cdr:to>"
            "<cdr:x>0.5</cdr:x><cdr:y>0.3</cdr:y></cdr:to><cdr:sp><cdr:spPr><a:xfrm>"
            "<a:off x=\"100\" y=\"200\"/><a:ext cx=\"1000\" cy=\"2000\"/></a:xfrm></cdr:spPr>"
            "</cdr:sp></cdr:relSizeAnchor>"
            "<cdr:absSizeAnchor><cdr:from><cdr:x>0</cdr:x><cdr:y>0</cdr:y></cdr:from>"
            "<cdr:ext cx=\"127000\" cy=\"254000\"/><cdr:pic/></cdr:absSizeAnchor>"
            "</c:userShapes>");
  // Renamed for the same reason as the theme part above.
  f.members.back().name = "xl/drawings/drawing1.xml";
  std::vector<std::pair<std::string, ChartShapeXform>> seen;
  std::uint32_t accent = 0;
  ChartHooks hooks;
  // The argument holds views and references lent for the call, so what the checks need later is
  // copied out here.
  hooks.user_shape = [&](const ChartUserShape& s) {
    seen.emplace_back(std::string(s.kind), s.xform);
    accent = s.theme.colors.at("accent1");
    EXPECT_EQ(s.part, "xl/drawings/drawing1.xml");
  };
  const auto d = f.draw(hooks);
  // The override's accent 1 takes effect, but "F00" is not a six-digit colour, so accent 2 keeps
  // its value from the document's theme.
  EXPECT_EQ(bar_fills(d), (std::vector<std::string>{"#ff0000", "#ed7d31"}));
  EXPECT_EQ(accent, 0xFFFF0000u);
  // Three anchors are given and two shapes arrive: the first anchor has no y in its `from` corner
  // and is passed over.
  ASSERT_EQ(seen.size(), 2u);
  // x 40, y 30, 160 × 60 points, the shape's own 1000 × 2000 EMU box stretched onto it.
  EXPECT_EQ(seen[0].first, "sp");
  // The horizontal scale is 160 × 12700 / 1000 = 2032 and the vertical one 60 × 12700 / 2000 =
  // 381.
  EXPECT_DOUBLE_EQ(seen[0].second.sx, 160 * 12700 / 1000.0);
  EXPECT_DOUBLE_EQ(seen[0].second.sy, 60 * 12700 / 2000.0);
  // The offset makes the shape's own left edge land on the anchor: 508000 - 100 × 2032 = 304800,
  // and 304800 + 2032 × 100 is 508000 EMU again, or 40 points.
  EXPECT_DOUBLE_EQ(seen[0].second.dx, 40 * 12700 - 100 * seen[0].second.sx);
  EXPECT_DOUBLE_EQ(seen[0].second.dy, 30 * 12700 - 200 * seen[0].second.sy);
  // Without an xfrm the shape keeps its size and moves to the anchor.
  EXPECT_EQ(seen[1].first, "pic");
  EXPECT_DOUBLE_EQ(seen[1].second.sx, 1);
  // The anchor's `from` corner is at the frame's origin, so there is no shift either; the anchor's
  // extent does not scale a shape that gives no box of its own.
  EXPECT_DOUBLE_EQ(seen[1].second.dx, 0);
}

TEST(ChartFrames, BrokenPartsDrawWhatTheyCan) {
  // Text that is not XML and a root without a chart draw nothing. An empty chart still gets the
  // background from the root's shape properties, so its body is not empty.
  const struct {
    std::string part;
    bool empty;
  } cases[] = {
      {"not xml", true},
      {"<c:chartSpace " + std::string(kNs) + "/>", true},
      {"<c:chartSpace " + std::string(kNs) +
           "><c:spPr><a:solidFill><a:srgbClr val=\"EEEEEE\"/></a:solidFill></c:spPr><c:chart/>"
           "</c:chartSpace>",
       false},
      {chart_part("<c:bubbleChart>" + ser("", {1}) + "</c:bubbleChart>" + std::string(kAxes)),
       false},
      // No series: the axes have nothing to span.
      {chart_part("<c:barChart/>" + std::string(kAxes)), true},
  };
  for (const auto& c : cases) {
    Fixture f(c.part);
    // Reaching this check at all is part of the test: a broken part must not make the drawing
    // throw or fail.
    EXPECT_EQ(f.draw().body.empty(), c.empty) << c.part;
  }
}

TEST(ChartFrames, LongLabelsStopAtTheOutputLimit) {
  // A label format with a long literal writes it at every point: 64 series of 4000 points
  // would make half a gigabyte of text. The marks stop once the drawing has reached a
  // document's output limit (the series being drawn is finished).
  std::string points;
  // Built once and reused in the 64 series, since the points are the same for them.
  for (int i = 0; i < 4000; ++i)
    points += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>1</c:v></c:pt>";
  // The quoted literal of 2000 characters is written before each value, so 64 × 4000 × 2000 comes
  // to 512 million characters if nothing stops it.
  const std::string one =
      "<c:ser><c:dLbls><c:numFmt formatCode=\"&quot;" + std::string(2000, 'x') +
      "&quot;0\"/><c:showVal val=\"1\"/></c:dLbls><c:val><c:numLit><c:ptCount val=\"4000\"/>" +
      points + "</c:numLit></c:val></c:ser>";
  std::string series;
  for (int i = 0; i < 64; ++i) series += one;
  Fixture f(chart_part("<c:lineChart>" + series + "</c:lineChart>" + std::string(kAxes)));
  // Parsing is skipped because building a tree of output this large would add much time and memory
  // and the checks need just the length.
  const auto d = f.draw({}, {0, 0, 400, 300}, false);
  // Shows that the limit was really reached, without which the upper bound below would prove
  // little.
  EXPECT_GT(d.body.size(), kOutputLimit);
  // The limit may be overshot by the series in progress: its labels alone are 4000 × 2000 = 8
  // million characters, and the rest of the allowance covers the markup around them.
  EXPECT_LT(d.body.size(), kOutputLimit + 16'000'000);
}

}  // namespace
}  // namespace tw::office
