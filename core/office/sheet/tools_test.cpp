// Workbooks made at test time by openpyxl, xlsxwriter and LibreOffice, drawn as grids; the
// texts a grid of format codes gives, beside the texts LibreOffice's CSV export writes "as
// shown" for the same workbook.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/office/sheet/numfmt.h"
#include "core/office/sheet/sheet.h"
#include "core/office/sheet/tools_testing.h"

namespace tw::office::sheet {
namespace {

using testing::have;
using testing::python;
using testing::run;

// The first CSV record per line, split at commas outside quotes.
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
    } else if (c != '\r') {
      field += c;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// The kept cells of a worksheet of a workbook file, through the same pass the grid uses.
ParsedSheet parsed_sheet(const std::string& path, std::uint32_t index) {
  auto checked = platform::File::open_read(path);
  EXPECT_TRUE(checked);
  ParsedSheet out;
  if (!checked) return out;
  const auto size = std::filesystem::file_size(path);
  auto package = OoxmlPackage::open(std::move(*checked), size);
  EXPECT_TRUE(package);
  if (!package) return out;
  OoxmlPackage& p = **package;
  const auto main = p.find_main_part("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  const auto workbook = p.package_xml(*main);
  const auto names = sheet_names(workbook->root(), *p.package_rels(*main));
  std::shared_ptr<const xml::XmlTree> styles_tree;
  if (const auto styles = p.rel_target_of_type(*main, "styles")) styles_tree = p.package_xml(*styles);
  const Stylesheet styles =
      read_stylesheet(styles_tree ? &styles_tree->root() : nullptr, read_theme_colors(nullptr));
  std::vector<std::string> shared;
  if (const auto strings = p.rel_target_of_type(*main, "sharedStrings"))
    shared = *read_shared_strings(*p.zip_read_budgeted(*strings, kPartEntryBytes));
  const auto rels = p.package_rels(*main);
  const xml::XmlNode* sheets = xml::xml_find_child(workbook->root().children, "sheets");
  std::vector<std::string> parts;
  for (const auto& s : sheets->children) {
    const auto id = xml::xml_attr_prefixed(s.attributes, "id");
    const auto it = rels->find(std::string(*id));
    if (it != rels->end() && it->second.type == "worksheet") parts.push_back(it->second.target);
  }
  auto parsed = sheet_parse_part(p, parts.at(index), shared, styles, false);
  EXPECT_TRUE(parsed);
  return parsed ? std::move(*parsed) : out;
}

// Why our text may differ from LibreOffice's for a cell; empty when it should not.
std::string known_difference(const std::string& code, double value, const std::string& ours,
                             const std::string& theirs) {
  const bool date = is_date_format(code);
  std::string ours_packed, theirs_packed;
  for (char c : ours)
    if (c != ' ') ours_packed += c;
  for (char c : theirs)
    if (c != ' ') theirs_packed += c;
  // LibreOffice counts days from 1899-12-30 with no 1900-02-29, so it is a day behind before
  // March 1900, and it shows dates before 1900 where a spreadsheet shows "########".
  if (date && value >= 0 && value < 61) return "serial before 1900-03-01";
  if (date && value < 0 && ours == "########") return "negative date";
  if (date && theirs == "#FMT") return "LibreOffice cannot show the elapsed time";
  // Seconds are rounded, LibreOffice cuts them.
  if (date && value == 0.000123) return "seconds rounded";
  // LibreOffice pads fraction placeholders with spaces and shows a zero as "0".
  if (code.find('/') != code.npos && ours_packed == theirs_packed) return "fraction padding";
  if (code.find('/') != code.npos && theirs == "0" && ours.find("0/") == 0) return "fraction of zero";
  // A decimal point with only "#" after it stays; LibreOffice drops it.
  if (code == "#.##" && ours == theirs + ".") return "bare decimal point";
  // A negative value scaled down to zero keeps its minus sign.
  if (ours == "-" + theirs) return "minus sign of a value scaled to zero";
  return "";
}

TEST(SheetBesideLibreOffice, FormatCodesShowAsLibreOfficeShowsThem) {
  for (const char* tool : {"/usr/bin/python3", "/usr/bin/soffice"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  tw::testing::TempDir dir;
  const std::string book = dir / "codes.xlsx";
  // One row per value, one column per code.
  const std::vector<std::string> codes = {
      "0", "0.00", "#,##0.00", "#,##0", "0%", "0.0%", "0.00E+00", "##0.0E+0", "# ?/?",
      "# ?\?/?\?", "?/?", "# ?/8", "#,##0,", "0.0,,", "000-0000", "0.0??", "#.##",
      "0;-0;\"zero\"", "#,##0.00;(#,##0.00)", "yyyy-mm-dd", "yyyy/m/d h:mm", "h:mm AM/PM",
      "h:mm:ss", "[h]:mm:ss", "[mm]:ss", "mm:ss.0", "dddd", "ddd d mmm yyyy", "mmmm", "mmmmm",
      "General", "\"Total: \"0.00", "0.00_);(0.00)", "[Red]0;[Blue]-0", "@"};
  std::string listed;
  for (const std::string& c : codes) listed += c + "\n";
  tw::testing::write_text(dir / "codes.txt", listed);
  // One row per value, one column per code.
  python(dir, R"PY(import sys, os, xlsxwriter
codes = open(os.path.join(os.path.dirname(sys.argv[1]), "codes.txt")).read().splitlines()
values = [0, 1.5, -1234.5, 0.256, 12345.678, 45292.75, 2.9999, 0.000123, 1234567, 3.14159, 0.5, 5]
wb = xlsxwriter.Workbook(sys.argv[1])
ws = wb.add_worksheet()
formats = [wb.add_format({"num_format": c}) for c in codes]
for r, v in enumerate(values):
    for c, f in enumerate(formats):
        ws.write_number(r, c, v, f)
wb.close()
)PY",
         book);
  const std::string csv_filter = "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true,false";
  std::string log;
  ASSERT_EQ(run("/usr/bin/soffice", {"--headless", "--norestore", "--convert-to", csv_filter, "--outdir",
                                     dir.path(), book},
                dir.path(), &log),
            0)
      << log;
  const auto theirs = read_csv(dir / "codes.csv");
  const ParsedSheet ours = parsed_sheet(book, 0);
  ASSERT_EQ(ours.rows.size(), theirs.size());
  std::vector<std::string> differences;
  std::map<std::string, std::vector<std::string>> explained;
  std::size_t compared = 0;
  const double values[] = {0, 1.5, -1234.5, 0.256, 12345.678, 45292.75, 2.9999, 0.000123, 1234567, 3.14159, 0.5, 5};
  for (std::size_t r = 0; r < theirs.size(); ++r) {
    const auto& row = ours.rows[r].cells;
    for (std::size_t c = 0; c < codes.size() && c < theirs[r].size() && c < row.size(); ++c) {
      ++compared;
      std::string mine = row[c].text;
      std::string other = theirs[r][c];
      // The CSV export drops the trailing spaces of "_)" and "?": compare without them.
      while (!mine.empty() && mine.back() == ' ') mine.pop_back();
      while (!other.empty() && other.back() == ' ') other.pop_back();
      if (mine == other) continue;
      const std::string why = known_difference(codes[c], values[r], mine, other);
      if (!why.empty()) {
        explained[why].push_back(codes[c]);
        continue;
      }
      differences.push_back(codes[c] + " row " +
                            std::to_string(r + 1) + ": ours \"" + mine + "\" LibreOffice \"" + other + "\"");
    }
  }
  EXPECT_GT(compared, 400u);
  EXPECT_EQ(differences, std::vector<std::string>{});
  for (const auto& [why, where] : explained) std::cout << "known difference: " << why << "\n";
}

TEST(SheetEntry, WorkbooksFromXlsxwriterAndOpenpyxl) {
  if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  tw::testing::TempDir dir;
  const std::string rich = dir / "rich.xlsx";
  python(dir, R"PY(import sys, xlsxwriter
wb = xlsxwriter.Workbook(sys.argv[1])
ws = wb.add_worksheet("Rich")
bold = wb.add_format({"bold": True})
red = wb.add_format({"color": "red", "italic": True})
ws.write_rich_string("A1", "plain ", bold, "bold", " and ", red, "red<i>")
ws.write("B1", "next")
ws.merge_range("A3:C4", "merged")
ws.freeze_panes(1, 0)
ws.write_formula("A5", "=NOW()")
ws.conditional_format("A6:A8", {"type": "cell", "criteria": ">", "value": 1, "format": bold})
wb.close()
)PY",
         rich);
  const auto html = sheet_to_html(rich, 0);
  ASSERT_TRUE(html) << html.error().message;
  EXPECT_NE(html->html.find("plain <span style=\"font-weight:700;"), std::string::npos) << html->html;
  EXPECT_NE(html->html.find("red&lt;i&gt;</span>"), std::string::npos);
  EXPECT_NE(html->html.find("<td rowspan=\"2\" colspan=\"3\""), std::string::npos);
  EXPECT_NE(html->html.find("<th scope=\"row\" style=\"top:20px;z-index:3\">1</th>"), std::string::npos);
  // xlsxwriter stores 0 as the formula's result: nothing is missing.
  EXPECT_EQ(html->hints, (std::vector<std::string>{"volatile", "conditional"}));
  EXPECT_EQ(html->html.find("<script"), std::string::npos);

  // A chart sheet first, a hidden worksheet, forty worksheets in all.
  const std::string many = dir / "many.xlsx";
  python(dir, R"PY(import sys
from openpyxl import Workbook
from openpyxl.chart import BarChart, Reference
wb = Workbook()
data = wb.active
data.title = "Data"
data.sheet_state = "hidden"
data["A1"] = 5
data["B1"] = "=A1*2"
cs = wb.create_chartsheet("Chart", 0)
bar = BarChart()
bar.add_data(Reference(data, min_col=1, min_row=1, max_row=1))
cs.add_chart(bar)
for i in range(1, 40):
    wb.create_sheet(f"S{i}")["A1"] = f"sheet {i}"
wb.save(sys.argv[1])
)PY",
         many);
  const std::pair<std::uint32_t, std::string> shown[] = {{0, ">5</td>"}, {1, ">sheet 1</td>"},
                                                          {30, ">sheet 30</td>"}};
  for (const auto& [index, text] : shown) {
    const auto sheet = sheet_to_html(many, index);
    ASSERT_TRUE(sheet) << index;
    EXPECT_NE(sheet->html.find(text), std::string::npos) << index;
  }
  // openpyxl stores no result for a formula.
  const auto data = sheet_to_html(many, 0);
  EXPECT_EQ(data->hints, std::vector<std::string>{"formulas"});
  EXPECT_EQ(data->missing_results, 1u);
  // Only the first 32 sheet entries are looked at, and the chart sheet is one of them.
  EXPECT_FALSE(sheet_to_html(many, 31));
  EXPECT_FALSE(sheet_to_html(many, 32));
  std::filesystem::copy_file(many, dir / "many.xlsm");
  EXPECT_EQ(sheet_to_html(dir / "many.xlsm", 0).error().message, "OPEN_FORMAT_REFUSED");
}

// A sheet of a million rows, its part far past the part limit: the first 3000 rows show, the
// rest is cut, and memory stays bounded by what is kept.
TEST(SheetEntry, AMillionRowsStopAtTheRowLimit) {
  if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  tw::testing::TempDir dir;
  const std::string big = dir / "big.xlsx";
  python(dir, R"PY(import sys, zipfile
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
    z.writestr("_rels/.rels", f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook {ns} xmlns:r="{rel}"><sheets><sheet name="Big" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
    with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
        f.write(f'<worksheet {ns}><sheetData>'.encode())
        chunk = []
        for r in range(1, 1000001):
            chunk.append(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="inlineStr"><is><t>row {r}</t></is></c></row>')
            if len(chunk) == 10000:
                f.write("".join(chunk).encode())
                chunk = []
        f.write("</sheetData></worksheet>".encode())
)PY",
         big);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto html = sheet_to_html(big, 0);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  ASSERT_TRUE(html) << html.error().message;
  EXPECT_TRUE(html->truncated);
  EXPECT_EQ(html->hints, std::vector<std::string>{"limit"});
  EXPECT_NE(html->html.find(">3000</th>"), std::string::npos);
  EXPECT_EQ(html->html.find(">3001</th>"), std::string::npos);
  // The part alone is about 90 MB uncompressed; reading it must not hold it.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
}

}  // namespace
}  // namespace tw::office::sheet
