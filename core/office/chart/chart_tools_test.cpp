// Workbooks with charts of every kind written by xlsxwriter, and the same workbook saved again by
// LibreOffice (whose chart writer differs), drawn to SVG: each drawing passes xmllint, holds its
// series, points and labels, and has the geometry that matters (bar heights and stack sums,
// slice angles, gaps in lines). The drawings are written as PNG (librsvg) into the test's output
// folder beside LibreOffice's own rendering of the workbook, for a reviewer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/fs/positioned.h"
#include "core/office/chart/chart.h"
#include "core/office/markup/markup.h"
#include "core/xml/tree.h"

namespace tw::office {
namespace {

using tw::testing::read_text;
using tw::testing::write_text;

// The script takes the output path as its argument. Sheets from sheet_with hold the categories in
// A2:A5 and one series per column from B, with the series name in row 1. A sheet name is the chart
// title cut to 31 characters, Excel's limit. The chart titles are the keys by which the test looks
// up its drawings, so a title changed here must change there too.
constexpr std::string_view kScript = R"~(
import sys, xlsxwriter
book = xlsxwriter.Workbook(sys.argv[1])
cats = ['North', 'South', 'East', 'West']
series = [('Alpha', [10, 40, 30, 20]), ('Beta', [25, 15, 35, 5]), ('Gamma', [5, 20, 10, 30])]

def sheet_with(title, kind, subtype=None, labels=False, table=False, legend='right'):
    sheet = book.add_worksheet(title[:31])
    sheet.write_column('A2', cats)
    options = {'type': kind}
    if subtype:
        options['subtype'] = subtype
    chart = book.add_chart(options)
    for i, (name, values) in enumerate(series):
        col = chr(ord('B') + i)
        sheet.write(0, i + 1, name)
        sheet.write_column(col + '2', values)
        s = {'name': [sheet.name, 0, i + 1], 'categories': [sheet.name, 1, 0, 4, 0],
             'values': [sheet.name, 1, i + 1, 4, i + 1]}
        if labels and i == 0:
            s['data_labels'] = {'value': True}
        chart.add_series(s)
    chart.set_title({'name': title})
    chart.set_legend({'position': legend})
    if table:
        chart.set_table()
    sheet.insert_chart('F2', chart)

sheet_with('Clustered columns', 'column', labels=True)
sheet_with('Stacked columns', 'column', 'stacked', legend='bottom')
sheet_with('Percent columns', 'column', 'percent_stacked')
sheet_with('Clustered bars', 'bar', labels=True)
sheet_with('Stacked areas', 'area', 'stacked')
sheet_with('Radar', 'radar')
sheet_with('Data table', 'column', table=True)

sheet = book.add_worksheet('Gaps')
sheet.write_column('A1', [3, None, 5, 7, None, 4])
chart = book.add_chart({'type': 'line'})
chart.add_series({'name': 'Gappy', 'values': ['Gaps', 0, 0, 5, 0], 'marker': {'type': 'circle'}})
chart.show_blanks_as('gap')
chart.set_title({'name': 'Line with gaps'})
sheet.insert_chart('C2', chart)

sheet = book.add_worksheet('Scatter')
sheet.write_column('A1', [1, 2, 4, 7, 11])
sheet.write_column('B1', [2, 5, 3, 8, 6])
chart = book.add_chart({'type': 'scatter', 'subtype': 'straight_with_markers'})
chart.add_series({'name': 'Points', 'categories': ['Scatter', 0, 0, 4, 0],
                  'values': ['Scatter', 0, 1, 4, 1]})
chart.set_title({'name': 'Scatter'})
sheet.insert_chart('D2', chart)

for kind in ('pie', 'doughnut'):
    sheet = book.add_worksheet(kind.capitalize())
    sheet.write_column('A1', cats)
    sheet.write_column('B1', [45, 25, 20, 10])
    chart = book.add_chart({'type': kind})
    chart.add_series({'name': 'Share', 'categories': [sheet.name, 0, 0, 3, 0],
                      'values': [sheet.name, 0, 1, 3, 1],
                      'data_labels': {'percentage': True, 'category': kind == 'pie'}})
    chart.set_title({'name': kind.capitalize() + ' chart'})
    sheet.insert_chart('D2', chart)
book.close()
)~";

// The same numbers as the script's series list, indexed by series and then by category:
// kSeries[1][0] is Beta at North, 25. Change both together.
const std::vector<std::vector<double>> kSeries = {
    {10, 40, 30, 20}, {25, 15, 35, 5}, {5, 20, 10, 30}};
// The values in the script's pie and doughnut sheets. They add up to 100, so each value is also
// its percentage.
const std::vector<double> kShares = {45, 25, 20, 10};

// Returns exit code and output as a pair, so that callers can unpack them with a structured
// binding or assign them again with std::tie.
std::pair<int, std::string> run_tool(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& home) {
  std::string output;
  const int code = tw::testing::run_tool(program, args, home, &output);
  return {code, std::move(output)};
}

// One SVG element with its strings copied, so that it can outlive the parsed tree it was taken
// from.
struct Node {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;
  bool clipped = false;  // inside the plot's clip group
};

// Walks the tree parent first, so the list keeps document order. The checks that find bars, points
// and slices by index depend on that order.
void flatten(const xml::XmlNode& node, bool clipped, std::vector<Node>& out) {
  Node n{std::string(node.name), {}, std::string(node.text), clipped};
  for (const auto& a : node.attributes) n.attrs[std::string(a.key)] = std::string(a.value);
  // Worked out before n is moved into the list. The clip group itself keeps its parent's flag, and
  // its descendants get true.
  const bool inside = clipped || (node.name == "g" && n.attrs.contains("clip-path"));
  out.push_back(std::move(n));
  for (const auto& c : node.children) flatten(c, inside, out);
}

struct Rendered {
  std::string title;
  std::vector<Node> nodes;

  // Elements of one name inside the clip group, in drawing order. This leaves out the white
  // background and the clip path's own rectangle. The pointers lead into nodes, so they hold as
  // long as this Rendered lives and its list is unchanged.
  std::vector<const Node*> marks(std::string_view name) const {
    std::vector<const Node*> out;
    for (const auto& n : nodes)
      if (n.name == name && n.clipped) out.push_back(&n);
    return out;
  }
  std::vector<const Node*> all(std::string_view name) const {
    std::vector<const Node*> out;
    for (const auto& n : nodes)
      if (n.name == name) out.push_back(&n);
    return out;
  }
  // Compares the whole text of an element: a label "100%" does not satisfy a search for "10".
  bool has_text(std::string_view text) const {
    for (const auto* t : all("text"))
      if (t->text == text) return true;
    return false;
  }
};

// A missing attribute or one that does not start with a number throws, which GoogleTest reports as
// a failure of the running test.
double num(const Node* n, const std::string& key) { return std::stod(n->attrs.at(key)); }

struct Workbook {
  std::string label;  // "xlsxwriter" or "libreoffice"
  std::string path;
};

class ChartsBesideTools : public ::testing::Test {
 protected:
  // Runs the slow external tools once for the suite. Each step needs the file made by an earlier
  // one, and books_ is filled last, after the workbook has been written and converted.
  static void SetUpTestSuite() {
    dir_ = new tw::testing::TempDir();
    const std::string home = dir_->path();
    out_ = TW_CHART_OUTPUT_DIR;
    std::filesystem::create_directories(out_);
    write_text(home + "/make.py", std::string(kScript));
    const std::string book = home + "/charts.xlsx";
    auto [code, output] = run_tool("/usr/bin/python3", {home + "/make.py", book}, home);
    ASSERT_EQ(code, 0) << output;
    // The converted workbook keeps the name charts.xlsx, so it needs a folder of its own to leave
    // the input file in place.
    std::filesystem::create_directories(home + "/lo");
    std::tie(code, output) =
        run_tool("/usr/bin/soffice",
                 {"--headless", "--convert-to", "xlsx", "--outdir", home + "/lo", book}, home);
    ASSERT_EQ(code, 0) << output;
    // LibreOffice's own drawing of the workbook, a page per sheet, for the reviewer.
    std::tie(code, output) = run_tool(
        "/usr/bin/soffice", {"--headless", "--convert-to", "pdf", "--outdir", home, book}, home);
    ASSERT_EQ(code, 0) << output;
    std::tie(code, output) =
        run_tool("/usr/bin/pdftoppm",
                 {"-png", "-r", "60", home + "/charts.pdf", out_ + "/libreoffice-export"}, home);
    // An expectation and not an assertion: these page images are for viewing, and the checks on
    // the drawings can go on without them.
    EXPECT_EQ(code, 0) << output;
    books_ = {{"xlsxwriter", book}, {"libreoffice", home + "/lo/charts.xlsx"}};
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Every chart of a workbook by its title, drawn in a 480 × 288 frame; each drawing is checked
  // by xmllint and written as SVG and PNG into the output folder.
  static std::map<std::string, Rendered> render(const Workbook& book) {
    std::map<std::string, Rendered> out;
    const std::string bytes = read_text(book.path);
    auto package = OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(bytes)));
    EXPECT_TRUE(package) << book.path;
    // An empty map makes the caller report each expected title as lacking and then pass over this
    // workbook.
    if (!package) return out;
    const OfficeTheme theme = read_theme_colors((*package)->package_xml("xl/theme/theme1.xml"));
    // Scheme colour names lead to theme slots: text 1 to dark 1, background 1 to light 1, and the
    // same for the second pair.
    const std::map<std::string, std::string, std::less<>> map = {
        {"tx1", "dk1"}, {"bg1", "lt1"}, {"tx2", "dk2"}, {"bg2", "lt2"}};
    // Chart parts are probed by number, and a missing number is skipped without ending the search,
    // so the numbering may have holes. A part numbered above 40 would not be drawn.
    for (int i = 1; i <= 40; ++i) {
      const std::string part = "xl/charts/chart" + std::to_string(i) + ".xml";
      if (!(*package)->zip_entry_index(part)) continue;
      const auto tree = (*package)->package_xml(part);
      const auto* title = tree ? xml::xml_find_path(tree->root(), {"chart", "title"}) : nullptr;
      const auto* t = title ? xml::xml_find_descendant(*title, "t") : nullptr;
      EXPECT_TRUE(t) << book.label << " " << part;
      if (!t) continue;
      // Fresh buffers and counters for each chart, as each drawing becomes an SVG document of its
      // own. Drawing fills body and defs, which are joined below.
      std::string body, defs;
      std::uint32_t ids = 0;
      std::size_t elements = 0;
      ChartCanvas canvas{**package, body, defs, ids, "", theme, map, elements, {}};
      chart_frame_svg(canvas, part, {0, 0, 480, 288});
      // The viewBox keeps coordinates in the 480 × 288 frame while the picture is shown at 4/3 of
      // that size, so the checks read frame units. The background must stay the first rect and
      // defs must come before body: expect_bars takes the second rect as the clip rectangle.
      const std::string svg =
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"384\" "
          "viewBox=\"0 0 480 288\"><rect width=\"480\" height=\"288\" fill=\"#ffffff\"/><defs>" +
          defs + "</defs>" + body + "</svg>";
      std::string name = "drawn-from-" + book.label + "-" + std::string(t->text);
      for (auto& c : name)
        if (c == ' ') c = '-';
      // Checked from a private copy: the kept one in the shared output folder may be rewritten
      // meanwhile by another run of this test (the whole program beside its single cases).
      write_text(out_ + "/" + name + ".svg", svg);
      const std::string file = dir_->path() + "/" + name + ".svg";
      write_text(file, svg);
      const auto [code, output] = run_tool("/usr/bin/xmllint", {"--noout", file}, dir_->path());
      EXPECT_EQ(code, 0) << file << ": " << output;
      const auto [png_code, png_output] =
          run_tool("/usr/bin/rsvg-convert", {"-o", out_ + "/" + name + ".png", file}, dir_->path());
      EXPECT_EQ(png_code, 0) << png_output;
      Rendered r{std::string(t->text), {}};
      auto parsed = xml::xml_parse_tree(svg);
      EXPECT_TRUE(parsed) << file;
      // The checks read the finished SVG text back, not the renderer's internal state. Should
      // parsing fail, the node list stays empty.
      if (parsed) flatten((*parsed)->root(), false, r.nodes);
      // The key is built before the value, so r.title is copied before r is moved from. If two
      // charts share a title, the first one stays.
      out.emplace(r.title, std::move(r));
    }
    return out;
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite. render() writes its private copies
  // there, so it must run between the two.
  static tw::testing::TempDir* dir_;
  static std::string out_;
  static std::vector<Workbook> books_;
};

tw::testing::TempDir* ChartsBesideTools::dir_ = nullptr;
std::string ChartsBesideTools::out_;
std::vector<Workbook> ChartsBesideTools::books_;

// Bars in drawing order: point by point, series by series within a point.
void expect_bars(const Rendered& r, std::string_view how, const std::string& label) {
  const auto bars = r.marks("rect");
  // Four categories times three series. Bar i * 3 + j is series j at category i, and this count
  // guards that indexing. The assertion leaves this helper, not the calling test.
  ASSERT_EQ(bars.size(), 12u) << label << " " << r.title;
  const bool horizontal = how == "horizontal";
  auto length = [&](const Node* b) { return num(b, horizontal ? "width" : "height"); };
  if (how == "clustered" || horizontal) {
    // Every bar starts at zero: its length is its value times one scale.
    const double scale = length(bars[0]) / kSeries[0][0];
    // The first bar, Alpha at North with value 10, sets the scale. If it is 50 long, the scale is
    // 5, and the next bar, Beta at North with value 25, must be 125 long.
    for (std::size_t i = 0; i < 4; ++i)
      for (std::size_t j = 0; j < 3; ++j)
        EXPECT_NEAR(length(bars[i * 3 + j]), kSeries[j][i] * scale, 0.05)
            << label << " " << r.title << " point " << i << " series " << j;
    return;
  }
  const auto clip = r.all("clipPath");
  ASSERT_FALSE(clip.empty());
  // Rect 0 is the white background and rect 1 lies in defs. Its height less 8 is the length a full
  // percent stack must reach.
  const double inner = num(r.all("rect")[1], "height") - 8;  // the clip path's rectangle
  double scale = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // sum adds up the drawn heights and total the values behind them, for one category.
    double sum = 0, total = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      sum += length(bars[i * 3 + j]);
      total += kSeries[j][i];
      // Stacked: each bar sits on the one before it.
      if (j > 0) {
        // SVG's y grows downwards and a rect's y is its top edge, so y plus height is the bottom
        // of this bar. It must meet the top of the bar before it.
        EXPECT_NEAR(num(bars[i * 3 + j], "y") + length(bars[i * 3 + j]),
                    num(bars[i * 3 + j - 1], "y"), 0.05)
            << label << " " << r.title;
      }
    }
    // The categories total 40, 75, 75 and 55, yet percent stacks must all come out equally tall.
    if (how == "percent") {
      EXPECT_NEAR(sum, inner, 0.1) << label << " " << r.title << " point " << i;
    } else {
      // The North stack, total 40, sets the scale. If it is 80 tall, the scale is 2 and the South
      // stack, total 75, must be 150.
      if (i == 0) scale = sum / total;
      EXPECT_NEAR(sum, total * scale, 0.1) << label << " " << r.title << " point " << i;
    }
  }
}

// The sweep of a slice path "M{c}L{start}A{r} {r} 0 {large} 1 {end}Z", in degrees.
double sweep_of(const std::string& d) {
  // Groups 1 and 2 are the centre, 3 and 4 the start, 5 the large-arc flag and 6 and 7 the end.
  // The match refers into d, which must stay alive while the groups are read.
  std::smatch m;
  const std::regex slice(
      "M([-0-9.]+) ([-0-9.]+)L([-0-9.]+) ([-0-9.]+)A[-0-9.]+ [-0-9.]+ 0 ([01]) 1 ([-0-9.]+) "
      "([-0-9.]+)Z");
  // The whole path must match, so a path of another shape also counts as 360 and then misses its
  // share.
  if (!std::regex_match(d, m, slice)) return 360;  // a full circle
  const double cx = std::stod(m[1]), cy = std::stod(m[2]);
  const double a = std::atan2(std::stod(m[4]) - cy, std::stod(m[3]) - cx);
  const double b = std::atan2(std::stod(m[7]) - cy, std::stod(m[6]) - cx);
  // atan2 wraps at 180 degrees, so the difference can be negative. A slice from 162 to 234 degrees
  // has its end read as -126: the difference is -288, and adding 360 gives 72, a 20% share. With y
  // downwards, angles grow clockwise, the direction of sweep flag 1.
  double sweep = (b - a) * 180 / std::numbers::pi;
  while (sweep < 0) sweep += 360;
  return sweep;
}

TEST_F(ChartsBesideTools, EveryKindDrawsItsMarks) {
  // Both workbooks must pass the same checks, so a difference between the two writers' chart XML
  // must not change what is drawn.
  for (const auto& book : books_) {
    const auto charts = render(book);
    const std::string& label = book.label;
    for (const auto* title : {"Clustered columns", "Stacked columns", "Percent columns",
                              "Clustered bars", "Stacked areas", "Radar", "Data table",
                              "Line with gaps", "Scatter", "Pie chart", "Doughnut chart"})
      EXPECT_TRUE(charts.contains(title)) << label << " lacks " << title;
    // The script makes eleven charts. With fewer, the at() lookups below would throw, so the loop
    // goes on to the next workbook after the missing titles have been reported.
    if (charts.size() < 11) continue;

    // The second string selects the branch in expect_bars: a shared zero line, plain stacks or
    // stacks of full height.
    for (const auto& [title, how] :
         std::vector<std::pair<std::string, std::string>>{{"Clustered columns", "clustered"},
                                                          {"Stacked columns", "stacked"},
                                                          {"Percent columns", "percent"},
                                                          {"Clustered bars", "horizontal"}}) {
      const auto& r = charts.at(title);
      expect_bars(r, how, label);
      EXPECT_TRUE(r.has_text(title)) << label;
      for (const auto* name : {"Alpha", "Beta", "Gamma"})
        EXPECT_TRUE(r.has_text(name)) << label << " " << title << " legend " << name;
      for (const auto* cat : {"North", "West"}) EXPECT_TRUE(r.has_text(cat)) << label << title;
    }
    // Alpha is the series with data labels in these two charts, and these are its four values.
    for (const auto* title : {"Clustered columns", "Clustered bars"})
      for (const auto* value : {"10", "40", "30", "20"})
        EXPECT_TRUE(charts.at(title).has_text(value)) << label << " " << title << " label";
    // This sheet asks for no data labels, so the text has to come from the value axis.
    EXPECT_TRUE(charts.at("Percent columns").has_text("100%")) << label;

    // Three closed areas; three radar polygons over the rings.
    std::size_t areas = 0;
    // A closed outline ends in Z and adds one to the count, so open paths in the plot are not
    // counted.
    for (const auto* p : charts.at("Stacked areas").marks("path"))
      areas += p->attrs.at("d").back() == 'Z';
    EXPECT_EQ(areas, 3u) << label;
    std::size_t polygons = 0;
    // Searches the whole drawing, not just the clip group, and tells the series outlines from
    // other paths by their stroke width, compared as text.
    for (const auto* p : charts.at("Radar").all("path"))
      polygons += p->attrs.contains("stroke-width") && p->attrs.at("stroke-width") == "2.25";
    EXPECT_EQ(polygons, 3u) << label;

    // The data table lists every value and category; its columns hold no category axis.
    const auto& table = charts.at("Data table");
    for (const auto& values : kSeries)
      for (const double v : values)
        EXPECT_TRUE(table.has_text(fmt_num(v))) << label << " table " << v;
    EXPECT_EQ(table.marks("rect").size(), 12u) << label;

    // Gaps break the line: three pieces over four points, one marker each.
    const auto& gaps = charts.at("Line with gaps");
    // The column holds 3, blank, 5, 7, blank, 4. The path must move to 3, move to 5 and draw to 7,
    // then move to 4: three M and one L, all in a single path element.
    const auto lines = gaps.marks("path");
    ASSERT_EQ(lines.size(), 1u) << label;
    const std::string& d = lines[0]->attrs.at("d");
    EXPECT_EQ(std::count(d.begin(), d.end(), 'M'), 3) << label << " " << d;
    EXPECT_EQ(std::count(d.begin(), d.end(), 'L'), 1) << label << " " << d;
    EXPECT_EQ(gaps.marks("circle").size(), 4u) << label;

    // Scatter points placed by their x values: x 1, 2, 4, 7, 11 at one scale.
    const auto points = charts.at("Scatter").marks("circle");
    ASSERT_EQ(points.size(), 5u) << label;
    const double xs[] = {1, 2, 4, 7, 11};
    // The x values run from 1 to 11, so the first and last markers are 10 units apart. If they lie
    // 200 apart in the drawing, a unit is 20 and the point at x 4 must be 60 from the first.
    const double per = (num(points[4], "cx") - num(points[0], "cx")) / 10;
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_NEAR(num(points[i], "cx") - num(points[0], "cx"), (xs[i] - 1) * per, 0.05) << label;
    // One path joins the markers, as the chart's subtype is straight lines with markers.
    EXPECT_EQ(charts.at("Scatter").marks("path").size(), 1u) << label;

    // Slices sweep their shares; labels give the percentages.
    for (const auto* title : {"Pie chart", "Doughnut chart"}) {
      const auto& round = charts.at(title);
      std::vector<const Node*> slices;
      // A slice is recognised by a path that starts with a move and holds an arc, wherever it lies
      // in the drawing.
      for (const auto* p : round.all("path"))
        if (p->attrs.at("d").starts_with("M") && p->attrs.at("d").find('A') != std::string::npos)
          slices.push_back(p);
      ASSERT_EQ(slices.size(), 4u) << label << " " << title;
      // The expected sweeps are 162, 90, 72 and 36 degrees, in the order of the data.
      for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(sweep_of(slices[i]->attrs.at("d")), kShares[i] / 100 * 360, 0.2)
            << label << " " << title << " slice " << i;
      for (const auto* pct : {"45%", "25%", "20%", "10%"}) {
        bool found = false;
        // A substring search, because the pie's labels are set to show the category as well as the
        // percentage, while the doughnut's show the percentage alone.
        for (const auto* t : round.all("text")) found |= t->text.find(pct) != std::string::npos;
        EXPECT_TRUE(found) << label << " " << title << " " << pct;
      }
    }
    EXPECT_TRUE(charts.at("Pie chart").has_text("North")) << label;
    // Doughnut slices pass sweep_of as full wedges from the centre, so the hole must be a white
    // circle of its own.
    bool hole = false;
    for (const auto* c : charts.at("Doughnut chart").all("circle"))
      hole |= c->attrs.at("fill") == "#ffffff";
    EXPECT_TRUE(hole) << label;
  }
}

}  // namespace
}  // namespace tw::office
