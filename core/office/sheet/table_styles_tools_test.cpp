// The built-in table styles beside the preset table styles that Debian's libapache-poi-java
// ships (the XML file inside its jar, taken out with unzip; nothing of it runs), and workbooks
// with tables made at test time by openpyxl and xlsxwriter and a pivot table by LibreOffice,
// drawn as grids.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/office/sheet/table_styles.h"
#include "core/office/sheet/tools_testing.h"

#ifndef TW_POI_OOXML_JAR
#define TW_POI_OOXML_JAR "/usr/share/java/poi-ooxml.jar"
#endif

namespace tw::office::sheet::table_tools {
namespace {

using sheet::testing::have;
using sheet::testing::python;
using sheet::testing::run;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A colour as "theme" or "theme/tint", the tint rounded to two places (the jar writes
// 0.59999389629810485 for 0.6).
std::string colour_text(std::uint64_t theme, double tint) {
  const double rounded = std::round(tint * 100) / 100;
  std::ostringstream out;
  out << theme;
  if (rounded != 0) out << "/" << rounded;
  return out.str();
}

std::string json_colour(const json& c) {
  return colour_text(c.at("t").get<std::uint64_t>(), c.value("n", 0.0));
}

std::string xml_colour(const xml::XmlNode* c) {
  if (!c) return "none";
  std::uint64_t theme = 99;
  double tint = 0;
  for (const auto& a : c->attributes) {
    if (a.key == "theme") theme = std::stoull(std::string(a.value));
    if (a.key == "tint") tint = std::stod(std::string(a.value));
  }
  return colour_text(theme, tint);
}

// One element in the notation "fill 4/0.8; font 0; bold; top solid 1px 4/0.4".
std::string element_text(const std::string& fill, const std::string& font, bool bold,
                         const std::map<std::string, std::string>& sides) {
  std::string out;
  const auto add = [&](const std::string& part) { out += (out.empty() ? "" : "; ") + part; };
  if (!fill.empty()) add("fill " + fill);
  if (!font.empty()) add("font " + font);
  if (bold) add("bold");
  for (const char* side : {"top", "right", "bottom", "left", "insideH", "insideV"})
    if (const auto it = sides.find(side); it != sides.end()) add(std::string(side) + " " + it->second);
  return out;
}

std::string ours_text(const json& e) {
  std::map<std::string, std::string> sides;
  if (e.contains("bd"))
    for (const auto& [side, s] : e.at("bd").items())
      sides[side] = s.at("s").get<std::string>() + " " + std::to_string(s.at("w").get<int>()) +
                    "px " + json_colour(s);
  return element_text(e.contains("fill") ? json_colour(e.at("fill")) : "",
                      e.contains("font") ? json_colour(e.at("font")) : "",
                      e.value("b", 0) == 1, sides);
}

std::string jar_text(const xml::XmlNode& dxf) {
  std::string fill, font;
  bool bold = false;
  std::map<std::string, std::string> sides;
  if (const auto* p = xml::xml_find_path(dxf, {"fill", "patternFill"})) {
    const auto* c = xml::xml_find_child(p->children, "bgColor");
    fill = xml_colour(c ? c : xml::xml_find_child(p->children, "fgColor"));
  }
  if (const auto* f = xml::xml_find_child(dxf.children, "font")) {
    if (const auto* c = xml::xml_find_child(f->children, "color")) font = xml_colour(c);
    bold = xml::xml_find_child(f->children, "b") != nullptr;
  }
  const std::map<std::string, std::string> lines = {
      {"thin", "solid 1px"}, {"medium", "solid 2px"}, {"thick", "solid 3px"}, {"double", "double 3px"}};
  const std::pair<const char*, const char*> names[] = {{"top", "top"},       {"right", "right"},
                                                       {"bottom", "bottom"}, {"left", "left"},
                                                       {"horizontal", "insideH"}, {"vertical", "insideV"}};
  if (const auto* b = xml::xml_find_child(dxf.children, "border"))
    for (const auto& [xml_name, side] : names)
      if (const auto* s = xml::xml_find_child(b->children, xml_name))
        for (const auto& a : s->attributes)
          if (a.key == "style") {
            const auto line = lines.find(std::string(a.value));
            sides[side] = (line == lines.end() ? "unknown " + std::string(a.value) : line->second) +
                          " " + xml_colour(xml::xml_find_child(s->children, "color"));
          }
  return element_text(fill, font, bold, sides);
}

// Where the description (the data the grid carries) and the jar disagree. The description
// holds; each difference is listed here as (style, element, the jar's text, ours).
struct Difference {
  std::string style, element, jar, ours;
  auto operator<=>(const Difference&) const = default;
};

std::set<Difference> expected_differences() {
  std::set<Difference> out;
  // The jar's total rows of Medium15 to Medium21 carry only the double rule, without bold.
  for (int n = 15; n <= 21; ++n)
    out.insert({"TableStyleMedium" + std::to_string(n), "totalRow", "top double 3px 1",
                "bold; top double 3px 1"});
  // The jar's header rows of Dark8 to Dark11 are not bold.
  const std::pair<int, const char*> headers[] = {{8, "1"}, {9, "5"}, {10, "7"}, {11, "9"}};
  for (const auto& [n, fill] : headers)
    out.insert({"TableStyleDark" + std::to_string(n), "headerRow",
                std::string("fill ") + fill + "; font 0", std::string("fill ") + fill + "; font 0; bold"});
  return out;
}

TEST(BuiltinTableStylesBesideTheJar, EveryElementAgreesOrIsAListedDifference) {
  if (!have("/usr/bin/unzip")) GTEST_SKIP() << "unzip is not installed";
  if (!have(TW_POI_OOXML_JAR)) GTEST_SKIP() << TW_POI_OOXML_JAR << " is missing (libapache-poi-java)";
  tw::testing::TempDir dir;
  std::string log;
  ASSERT_EQ(run("/usr/bin/unzip", {"-o", "-q", "-j", TW_POI_OOXML_JAR,
                                   "org/apache/poi/xssf/usermodel/presetTableStyles.xml", "-d",
                                   dir.path()},
                dir.path(), &log),
            0)
      << log;
  std::string text = read_file(dir / "presetTableStyles.xml");
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  auto preset = xml::xml_parse_tree(text);
  ASSERT_TRUE(preset) << preset.error().message;
  const json& ours = builtin_table_styles();

  std::set<Difference> found;
  std::size_t styles = 0, elements = 0;
  for (const xml::XmlNode& style : (*preset)->root().children) {
    const std::string name(style.name);
    if (!name.starts_with("TableStyle")) continue;
    ++styles;
    ASSERT_TRUE(ours.contains(name)) << name;
    std::vector<const xml::XmlNode*> dxfs;
    if (const auto* d = xml::xml_find_child(style.children, "dxfs"))
      for (const auto& dxf : d->children)
        if (dxf.name == "dxf") dxfs.push_back(&dxf);
    const auto* table = xml::xml_find_path(style, {"tableStyles", "tableStyle"});
    ASSERT_TRUE(table) << name;
    std::set<std::string> seen;
    for (const auto& e : table->children) {
      if (e.name != "tableStyleElement") continue;
      std::string type, id;
      for (const auto& a : e.attributes) {
        if (a.key == "type") type = a.value;
        if (a.key == "dxfId") id = a.value;
        // No built-in style bands more than one row or column.
        EXPECT_NE(a.key, "size") << name;
      }
      // The file numbers its formats from 1.
      const std::size_t index = std::stoul(id) - 1;
      ASSERT_LT(index, dxfs.size()) << name;
      seen.insert(type);
      ++elements;
      const std::string theirs = jar_text(*dxfs[index]);
      const std::string mine = ours.at(name).contains(type) ? ours_text(ours.at(name).at(type)) : "absent";
      if (theirs != mine) found.insert({name, type, theirs, mine});
    }
    for (const auto& [type, value] : ours.at(name).items())
      if (!seen.contains(type)) found.insert({name, type, "absent", ours_text(value)});
  }
  EXPECT_EQ(styles, 60u);
  EXPECT_GT(elements, 400u);
  for (const Difference& d : found)
    if (!expected_differences().contains(d))
      ADD_FAILURE() << d.style << " " << d.element << ": jar \"" << d.jar << "\", ours \"" << d.ours << "\"";
  for (const Difference& d : expected_differences())
    EXPECT_TRUE(found.contains(d)) << "no longer differs: " << d.style << " " << d.element;
}

// The inline style of the cell whose content is `text`.
std::string cell_style(const std::string& html, const std::string& text) {
  const auto end = html.find(">" + text + "</td>");
  if (end == html.npos) return "(no cell " + text + ")";
  const auto start = html.rfind("<td", end);
  return html.substr(start, end - start);
}

// "#rrggbb" of a theme colour of the workbook's own theme, as the grid writes it.
class Palette {
 public:
  explicit Palette(const std::string& path) {
    auto file = platform::File::open_read(path);
    EXPECT_TRUE(file);
    if (!file) return;
    auto package = OoxmlPackage::open(std::move(*file), std::filesystem::file_size(path));
    EXPECT_TRUE(package);
    if (!package) return;
    const auto main = (*package)->find_main_part(
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    std::shared_ptr<const xml::XmlTree> theme;
    if (main)
      if (const auto part = (*package)->rel_target_of_type(*main, "theme"))
        theme = (*package)->package_xml(*part);
    // A workbook without a theme part (LibreOffice writes none) has the default palette, as in
    // the grid.
    colors_ = read_stylesheet(nullptr, read_theme_colors(theme)).theme_colors;
  }

  std::string operator()(std::string_view theme, std::string_view tint = "0") const {
    const std::array<std::pair<std::string_view, std::string_view>, 2> attrs = {
        {{"theme", theme}, {"tint", tint}}};
    const auto color = color_from_attrs(colors_, attrs);
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", color.value_or(0) & 0xFFFFFF);
    return buf;
  }

 private:
  std::vector<Argb> colors_;
};

TEST(TableStylesFromTools, OpenpyxlTablesInBuiltInStyles) {
  if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  tw::testing::TempDir dir;
  const std::string path = dir / "tables.xlsx";
  python(dir, R"PY(import sys
from openpyxl import Workbook
from openpyxl.worksheet.table import Table, TableStyleInfo
from openpyxl.styles import PatternFill
wb = Workbook()
ws = wb.active
specs = [
    ("A", "TableStyleMedium9", dict(showRowStripes=True)),
    ("E", "TableStyleLight9", dict(showRowStripes=False, showColumnStripes=True)),
    ("I", "TableStyleDark2", dict(showFirstColumn=True, showLastColumn=True, showRowStripes=True)),
]
for n, (col, style, flags) in enumerate(specs):
    c0 = ord(col) - ord("A")
    for r in range(1, 6):
        for c in range(3):
            ws.cell(row=r, column=c0 + c + 1, value=f"h{n}{c}" if r == 1 else f"v{n}{r}{c}")
    ref = f"{col}1:{chr(ord(col) + 2)}5"
    t = Table(displayName=f"T{n}", ref=ref)
    t.tableStyleInfo = TableStyleInfo(name=style, **flags)
    ws.add_table(t)
ws["B3"].fill = PatternFill("solid", fgColor="FFFF00")
wb.save(sys.argv[1])
)PY",
         path);
  const auto html = sheet_to_html(path, 0);
  ASSERT_TRUE(html) << html.error().message;
  const Palette hex_of(path);
  const std::string& h = html->html;
  // Medium9: the accent header with white bold text, stripes on the first data row only.
  EXPECT_NE(cell_style(h, "h00").find("font-weight:700;color:" + hex_of("0") +
                                      ";background-color:" + hex_of("4") + ";"),
            std::string::npos)
      << cell_style(h, "h00");
  EXPECT_NE(cell_style(h, "v020").find("background-color:" + hex_of("4", "0.6") + ";"),
            std::string::npos);
  EXPECT_NE(cell_style(h, "v030").find("background-color:" + hex_of("4", "0.8") + ";"),
            std::string::npos);
  // The cell's own fill wins over the stripe.
  EXPECT_NE(cell_style(h, "v031").find("background-color:#ffff00;"), std::string::npos);
  // Light9 with column stripes: a left rule on every data cell, none through the header.
  EXPECT_NE(cell_style(h, "h10").find("background-color:" + hex_of("4") + ";"), std::string::npos);
  EXPECT_NE(cell_style(h, "v121").find("border-left:1px solid " + hex_of("4") + ";"),
            std::string::npos)
      << cell_style(h, "v121");
  // Dark2: the first column darker than the body, with its right rule; the header dark.
  EXPECT_NE(cell_style(h, "v230").find("background-color:" + hex_of("4", "-0.25") + ";"),
            std::string::npos)
      << cell_style(h, "v230");
  EXPECT_NE(cell_style(h, "v230").find("border-right:2px solid " + hex_of("0") + ";"),
            std::string::npos);
  EXPECT_NE(cell_style(h, "h21").find("background-color:" + hex_of("1") + ";"), std::string::npos);
  // The first row stripe on the first data row and every second one after it.
  EXPECT_NE(cell_style(h, "v221").find("background-color:" + hex_of("4", "-0.25") + ";"),
            std::string::npos);
  EXPECT_NE(cell_style(h, "v231").find("background-color:" + hex_of("4") + ";"), std::string::npos);
  EXPECT_NE(cell_style(h, "v241").find("background-color:" + hex_of("4", "-0.25") + ";"),
            std::string::npos);
}

TEST(TableStylesFromTools, XlsxwriterTotalRowsAndAWorkbookStyle) {
  if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  tw::testing::TempDir dir;
  const std::string path = dir / "totals.xlsx";
  // xlsxwriter writes the tables with their total rows; the workbook style "Mine" is patched
  // into its styles part afterwards, with two differential formats of its own.
  python(dir, R"PY(import sys, zipfile, shutil
import xlsxwriter
tmp = sys.argv[1] + ".tmp"
wb = xlsxwriter.Workbook(tmp)
ws = wb.add_worksheet()
rows = [["a", 1, 2], ["b", 3, 4], ["c", 5, 6]]
ws.add_table("A1:C5", {"style": "Table Style Medium 4", "data": rows, "total_row": True,
    "columns": [{"header": "Name", "total_string": "Sum"}, {"header": "X", "total_function": "sum"},
                {"header": "Y", "total_function": "sum"}]})
ws.add_table("E1:F4", {"style": "Table Style Light 15", "data": [["p", 7], ["q", 8]],
    "columns": [{"header": "K"}, {"header": "V"}], "banded_rows": False})
ws.add_table("H1:I4", {"style": "Mine", "data": [["m", 9], ["n", 10]], "banded_rows": True,
    "columns": [{"header": "MK"}, {"header": "MV"}]})
wb.close()
dxfs = ('<dxfs count="2"><dxf><font><b/><color rgb="FF112233"/></font><fill><patternFill>'
        '<bgColor rgb="FFAABBCC"/></patternFill></fill></dxf><dxf><fill><patternFill>'
        '<bgColor rgb="FFDDEEFF"/></patternFill></fill><border><top style="thick">'
        '<color rgb="FF00AA00"/></top></border></dxf></dxfs>')
mine = ('<tableStyles count="1"><tableStyle name="Mine" pivot="0" count="2">'
        '<tableStyleElement type="headerRow" dxfId="0"/>'
        '<tableStyleElement type="firstRowStripe" dxfId="1"/></tableStyle></tableStyles>')
with zipfile.ZipFile(tmp) as src, zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as dst:
    for item in src.infolist():
        data = src.read(item.filename)
        if item.filename == "xl/styles.xml":
            text = data.decode()
            start = text.find("<dxfs")
            end = text.find("</tableStyles>")
            if end < 0:
                end = text.find("/>", text.find("<tableStyles")) + 2
            else:
                end += len("</tableStyles>")
            if start < 0:
                start = text.find("<tableStyles")
            text = text[:start] + dxfs + mine + text[end:]
            data = text.encode()
        dst.writestr(item, data)
)PY",
         path);
  const auto html = sheet_to_html(path, 0);
  ASSERT_TRUE(html) << html.error().message;
  const Palette hex_of(path);
  const std::string& h = html->html;
  // Medium4 (accent3, theme 6): the total row bold with the accent's double rule above it.
  EXPECT_NE(cell_style(h, "Sum").find("font-weight:700;"), std::string::npos) << cell_style(h, "Sum");
  EXPECT_NE(cell_style(h, "Sum").find("border-top:3px double " + hex_of("6") + ";"),
            std::string::npos)
      << cell_style(h, "Sum");
  EXPECT_NE(cell_style(h, "Name").find("background-color:" + hex_of("6") + ";"), std::string::npos);
  EXPECT_NE(cell_style(h, "a").find("background-color:" + hex_of("6", "0.8") + ";"),
            std::string::npos);
  // Light15 without row stripes: every inside line drawn, the header's medium rule below it.
  EXPECT_NE(cell_style(h, "K").find("border-bottom:2px solid " + hex_of("1") + ";"),
            std::string::npos)
      << cell_style(h, "K");
  EXPECT_NE(cell_style(h, "p").find("border-right:1px solid " + hex_of("1") + ";"),
            std::string::npos);
  EXPECT_EQ(cell_style(h, "p").find("background-color"), std::string::npos) << cell_style(h, "p");
  // The workbook's own style.
  EXPECT_NE(cell_style(h, "MK").find("font-weight:700;color:#112233;background-color:#aabbcc;"),
            std::string::npos)
      << cell_style(h, "MK");
  EXPECT_NE(cell_style(h, "m").find("background-color:#ddeeff;border-top:3px solid #00aa00;"),
            std::string::npos)
      << cell_style(h, "m");
  EXPECT_EQ(cell_style(h, "n").find("background-color"), std::string::npos);
}

// LibreOffice writes its pivot tables in "PivotStyleLight16": the header row of its pivot table
// takes the accent's light fill, bold text and the rule below it; its values take no fill.
TEST(TableStylesFromTools, LibreOfficePivotTableInItsStyle) {
  if (!have("/usr/bin/soffice")) GTEST_SKIP() << "soffice is not installed";
  tw::testing::TempDir dir;
  const std::string path = sheet::testing::libreoffice_pivot_workbook(dir);
  ASSERT_FALSE(path.empty());
  const auto html = sheet_to_html(path, 0);
  ASSERT_TRUE(html) << html.error().message;
  const Palette hex_of(path);
  const std::string& h = html->html;
  const std::string header = cell_style(h, "Sum - Qty");
  EXPECT_NE(header.find("font-weight:700;"), std::string::npos) << header;
  EXPECT_NE(header.find("background-color:" + hex_of("4", "0.8") + ";"), std::string::npos)
      << header;
  EXPECT_NE(header.find("border-bottom:1px solid " + hex_of("4", "0.4") + ";"), std::string::npos)
      << header;
  EXPECT_EQ(cell_style(h, "17").find("background-color"), std::string::npos)
      << cell_style(h, "17");
}

}  // namespace
}  // namespace tw::office::sheet::table_tools
