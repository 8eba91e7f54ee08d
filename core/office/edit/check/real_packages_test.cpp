// Packages made at test time by python-docx, openpyxl and LibreOffice: the structure check and
// the workbook check find nothing in them, and a defect put into one is found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/fs/positioned.h"
#include "core/office/edit/check/package_check.h"

namespace tw::office::edit {
namespace {

using tw::testing::run_tool;

constexpr std::string_view kMakeDocx = R"PY(
import sys, docx
d = docx.Document()
d.add_heading("Report & summary", 0)
p = d.add_paragraph("Plain text, ")
p.add_run("bold").bold = True
d.add_paragraph("A list item", style="List Bullet")
t = d.add_table(rows=2, cols=2)
t.cell(0, 0).text = "中文"
d.add_page_break()
d.add_paragraph("Second page")
d.core_properties.author = "Tester"
d.save(sys.argv[1])
)PY";

// Every kind of cell value, styles, merged cells, a comment and a table with a header row.
constexpr std::string_view kMakeXlsx = R"PY(
import sys, datetime, openpyxl
from openpyxl.styles import Font, PatternFill, Border, Side
from openpyxl.comments import Comment
from openpyxl.worksheet.table import Table
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data & more"
ws.append(["Name", "Qty", "Price", "When", "Ok"])
ws.append(["apple", 3, 1.25, datetime.date(2024, 1, 2), True])
ws.append(["pear\nline", -2, 1e300, datetime.date(2024, 2, 3), False])
ws.append(["中文", 0, "=B2*C2", None, None])
ws["A1"].font = Font(bold=True)
ws["B2"].number_format = "0.00%"
ws["C2"].fill = PatternFill("solid", fgColor="FFFF00")
ws["D2"].border = Border(left=Side(style="thin"))
ws["A3"].comment = Comment("a note", "me")
ws.add_table(Table(displayName="Fruit", ref="A1:E4"))
ws.merge_cells("G1:H2")
second = wb.create_sheet("Second")
second["B3"] = "x"
second["A5"] = 5
wb.save(sys.argv[1])
)PY";

constexpr std::string_view kDeckFodp = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation>
<draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm"><draw:text-box><text:p>Hello &amp; welcome</text:p></draw:text-box></draw:frame></draw:page>
</office:presentation></office:body></office:document>
)";

constexpr std::string_view kOpenpyxlFormula =
    "xl/worksheets/sheet1.xml: cell C4 value \"\" is not a valid n";

void save_text(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<EditPackage> load_file(const std::string& path) {
  auto file = platform::File::open_read(path);
  EXPECT_TRUE(file.has_value()) << path;
  if (!file) return std::nullopt;
  const std::uint64_t size = file->stat().value().size;
  auto reader = fs::direct_reader(fs::positioned_file_owned(std::move(*file)), size);
  ProblemList problems;
  auto package = load_package_parts(*reader, problems);
  EXPECT_EQ(problems, ProblemList{}) << path;
  return package;
}

class RealPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/python3", "/usr/bin/soffice"})
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(dir_.ok());
  }

  std::string python(std::string_view script, const std::string& name) {
    const std::string py = dir_ / (name + ".py");
    save_text(py, script);
    const std::string out = dir_ / name;
    std::string log;
    EXPECT_EQ(run_tool("/usr/bin/python3", {py, out}, dir_.path(), &log), 0) << log;
    return out;
  }

  // Converts the inputs with LibreOffice into the folder "office" under the scratch folder.
  void soffice(const std::vector<std::string>& inputs, const std::string& filter) {
    std::vector<std::string> args = {
        "--headless",   "--norestore", "-env:UserInstallation=file://" + (dir_ / "profile"),
        "--convert-to", filter,        "--outdir",
        dir_ / "office"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    std::string log;
    EXPECT_EQ(run_tool("/usr/bin/soffice", args, dir_.path(), &log), 0) << log;
  }

  tw::testing::TempDir dir_;
};

TEST_F(RealPackages, FindNothingInCleanPackagesAndTheDefectPutIntoOne) {
  save_text(dir_ / "deck.fodp", kDeckFodp);
  save_text(dir_ / "book.csv", "a,b,c\n1,2,=A2+B2\n\"x & y\",<z>,TRUE\n");
  save_text(dir_ / "page.html",
            "<html><body><h1>Title</h1><p>Some <b>bold</b> text &amp; more</p>"
            "<table><tr><td>1</td><td>2</td></tr></table></body></html>");
  const std::string docx = python(kMakeDocx, "made.docx");
  const std::string xlsx = python(kMakeXlsx, "made.xlsx");
  soffice({dir_ / "book.csv", xlsx}, "xlsx");
  soffice({dir_ / "deck.fodp"}, "pptx");
  soffice({dir_ / "page.html"}, "docx:MS Word 2007 XML");
  for (const std::string& path : {docx, xlsx, dir_ / "office/made.xlsx", dir_ / "office/book.xlsx",
                                  dir_ / "office/deck.pptx", dir_ / "office/page.docx"}) {
    SCOPED_TRACE(path);
    const auto package = load_file(path);
    ASSERT_TRUE(package.has_value());
    ProblemList problems;
    check_package(*package, problems);
    // openpyxl writes a formula without its result as an empty value, which is not a number;
    // LibreOffice writes the result it computed.
    ProblemList expected;
    if (path == xlsx) expected.emplace_back(kOpenpyxlFormula);
    EXPECT_EQ(problems, expected);
  }

  // The table's second column renamed: its header cell above still says "Qty".
  auto package = load_file(xlsx);
  ASSERT_TRUE(package.has_value());
  const std::string table = "xl/tables/table1.xml";
  ASSERT_TRUE(package->parts.contains(table));
  std::string& bytes = package->parts[table];
  const std::size_t at = bytes.find("name=\"Qty\"");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 10, "name=\"Count\"");
  ProblemList problems;
  check_package(*package, problems);
  EXPECT_EQ(problems, (ProblemList{std::string(kOpenpyxlFormula),
                                   table + ": column \"Count\" but header cell \"Qty\""}));
}

}  // namespace
}  // namespace tw::office::edit
