/*
 * Exercises the workbook save at two levels: merging cell edits into package parts held in memory,
 * and the full save from one file to another. The in-memory tests build a package with workbook(),
 * pass edits to sheet_apply_edits and look for exact pieces of markup in the replaced parts. The
 * file tests use a workbook that a Python script makes anew for each test, and look at files with
 * read_sheet_grid, which also gives the version a save can be bound to. Worksheet positions start
 * at 0 throughout.
 */
#include "core/office/edit/sheet/apply.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/blake3.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/office/edit/check/test_packages.h"
#include "core/office/edit/sheet/grid.h"
#include "core/office/edit/sheet/input.h"
#include "core/office/edit/sheet/rewrite.h"
#include "core/office/edit/sheet/tables.h"

namespace tw::office::edit::sheet {
namespace {

using testing::make_package;
using testing::Rel;
using testing::rels_xml;
using testing::worksheet_xml;

constexpr std::string_view kSheet1 = "xl/worksheets/sheet1.xml";
constexpr std::string_view kSheet2 = "xl/worksheets/sheet2.xml";

// A workbook whose first sheet is a chart sheet: worksheet positions count worksheets only.
// Format 1 shows dates; A1 holds a formula, B1 a date, A3:C3 a table header.
EditPackage workbook(bool with_styles = true, std::string workbook_pr = "") {
  // The chart sheet comes first in the workbook's sheet list, so counting it would shift the
  // positions by one. As it is, position 0 means sheet1.xml and position 1 means sheet2.xml.
  std::vector<Rel> rels = {{"rId1", "chartsheet", "chartsheets/sheet1.xml", ""},
                           {"rId2", "worksheet", "worksheets/sheet1.xml", ""},
                           {"rId3", "worksheet", "worksheets/sheet2.xml", ""}};
  // Without styles the relationship stays and its part is missing: no usable styles part.
  rels.push_back({"rId4", "styles", "styles.xml", ""});
  // The first worksheet has no row 2, and row 3 holds A3 alone although the table's header spans
  // A3:C3. Edits of C2, B3 or C3 therefore have to create the cell they write to.
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"></Types>"},
      {"_rels/.rels", rels_xml({{"rId1", "officeDocument", "xl/workbook.xml", ""}})},
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           workbook_pr +
           "<sheets><sheet name=\"Chart\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Data\" "
           "sheetId=\"2\" r:id=\"rId2\"/><sheet name=\"More\" sheetId=\"3\" r:id=\"rId3\"/>"
           "</sheets><calcPr calcId=\"1\"/></workbook>"},
      {"xl/_rels/workbook.xml.rels", rels_xml(rels)},
      {std::string(kSheet1),
       worksheet_xml("<sheetData><row r=\"1\"><c r=\"A1\"><f>B1+1</f><v>2</v></c><c r=\"B1\" "
                     "s=\"1\"><v>45000</v></c></row><row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is>"
                     "<t>Name</t></is></c></row></sheetData>")},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       rels_xml({{"rId1", "table", "../tables/table1.xml", ""}})},
      {"xl/tables/table1.xml",
       "<table ref=\"A3:C9\"><tableColumns count=\"3\"><tableColumn id=\"1\" name=\"Name\"/>"
       "<tableColumn id=\"2\" name=\"Qty\"/><tableColumn id=\"3\" name=\"Price\"/></tableColumns>"
       "</table>"},
      {std::string(kSheet2), worksheet_xml("<sheetData/>")},
  };
  // Two formats exist, at indexes 0 and 1, so the first one an edit adds becomes s="2". Number
  // format 14 is a built-in date format, which is what makes B1 a date cell.
  if (with_styles)
    parts.emplace_back(
        "xl/styles.xml",
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<fonts count=\"1\"><font/></fonts><fills count=\"2\"><fill/><fill/></fills>"
        "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/>"
        "</cellXfs></styleSheet>");
  return make_package(parts);
}

// Without a style the cell keeps its look, as the s="1" on B1 shows in the date cases.
CellEdit typed(std::uint64_t sheet, std::string cell, std::string text) {
  return CellEdit{sheet, std::move(cell), std::move(text), std::nullopt};
}
// Without an input the cell keeps its content, even a formula.
CellEdit filled(std::uint64_t sheet, std::string cell, std::string colour) {
  StyleEdit style;
  style.fill = std::move(colour);
  return CellEdit{sheet, std::move(cell), std::nullopt, style};
}

TEST(SheetEdits, ValuesRewriteTheSheetAndAskForRecalculation) {
  const EditPackage package = workbook();
  std::vector<std::uint64_t> touched;
  // The reference is given in lower case and has to come out as C2, inside a row 2 that did not
  // exist.
  const auto changes = sheet_apply_edits(package, {typed(0, "c2", "5")}, touched);
  ASSERT_TRUE(changes.has_value()) << changes.error().message;
  EXPECT_EQ(touched, std::vector<std::uint64_t>{0});
  ASSERT_TRUE(changes->replaced.count(std::string(kSheet1)));
  EXPECT_NE(changes->replaced.at(std::string(kSheet1))
                .find("<row r=\"2\"><c r=\"C2\"><v>5</v></c></row>"),
            std::string::npos);
  // Stored formula results can be out of date once a value changes, so the flag has the
  // spreadsheet program calculate when it loads the file. The calcId already there has to survive.
  EXPECT_NE(
      changes->replaced.at("xl/workbook.xml").find("<calcPr calcId=\"1\" fullCalcOnLoad=\"1\"/>"),
      std::string::npos);
  EXPECT_FALSE(changes->replaced.count("xl/styles.xml"));
  EXPECT_TRUE(changes->removed.empty());
}

TEST(SheetEdits, FormatsOnlyLeaveTheWorkbookPartAlone) {
  const EditPackage package = workbook();
  std::vector<std::uint64_t> touched;
  // Sheets are processed in ascending position whatever the order of the edits.
  const auto changes =
      sheet_apply_edits(package, {filled(1, "A1", "#00ff00"), filled(0, "A1", "#ff0000")}, touched);
  ASSERT_TRUE(changes.has_value()) << changes.error().message;
  EXPECT_EQ(touched, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_FALSE(changes->replaced.count("xl/workbook.xml"));
  // Each of the two fills adds a format to the two present, 2 + 2 = 4. Position 0 is handled first
  // although its edit comes second, so its A1 gets index 2.
  EXPECT_NE(changes->replaced.at("xl/styles.xml").find("<cellXfs count=\"4\">"), std::string::npos);
  // The formula cell keeps its formula under its new look.
  EXPECT_NE(changes->replaced.at(std::string(kSheet1)).find("<c r=\"A1\" s=\"2\"><f>B1+1</f>"),
            std::string::npos)
      << changes->replaced.at(std::string(kSheet1));
}

// The style is present but has none of its aspects set, and there is no input. The sheet is still
// replaced and listed as touched, so a save would also check it.
TEST(SheetEdits, AnEmptyEditStillRewritesItsSheet) {
  const EditPackage package = workbook();
  std::vector<std::uint64_t> touched;
  const auto changes =
      sheet_apply_edits(package, {CellEdit{1, "A1", std::nullopt, StyleEdit{}}}, touched);
  ASSERT_TRUE(changes.has_value());
  EXPECT_TRUE(changes->replaced.count(std::string(kSheet2)));
  EXPECT_EQ(touched, std::vector<std::uint64_t>{1});
}

TEST(SheetEdits, DatesFollowTheCellsFormat) {
  struct ApplyCase {
    std::vector<CellEdit> edits;
    std::string stored;
  };
  // 2024-01-01 is serial 45292; the 31 days of January and 29 of February bring 2024-03-01 to
  // 45352. The second case gives B1 two edits, one for the value and one for the fill, which have
  // to be merged into one cell whose new format is derived from format 1.
  const std::vector<ApplyCase> cases = {
      // B1 shows dates: the typed date is a serial number.
      {{typed(0, "B1", "2024-03-01")}, "<c r=\"B1\" s=\"1\"><v>45352</v></c>"},
      // A new look keeps the date number format, so the date stays a date.
      {{typed(0, "B1", "2024-03-01"), filled(0, "B1", "#ffff00")},
       "<c r=\"B1\" s=\"2\"><v>45352</v></c>"},
      // C1 has the general format: the same text stays text.
      {{typed(0, "C1", "2024-03-01")},
       "<c r=\"C1\" t=\"inlineStr\"><is><t>2024-03-01</t></is></c>"},
  };
  for (const ApplyCase& c : cases) {
    std::vector<std::uint64_t> touched;
    const auto changes = sheet_apply_edits(workbook(), c.edits, touched);
    ASSERT_TRUE(changes.has_value()) << changes.error().message;
    EXPECT_NE(changes->replaced.at(std::string(kSheet1)).find(c.stored), std::string::npos)
        << changes->replaced.at(std::string(kSheet1));
  }
  // In the 1904 system the serial counts from 1904.
  std::vector<std::uint64_t> touched;
  // The two date systems lie 1,462 days apart, so the same date becomes 45352 - 1462 = 43890.
  const auto changes = sheet_apply_edits(workbook(true, "<workbookPr date1904=\"1\"/>"),
                                         {typed(0, "B1", "2024-03-01")}, touched);
  ASSERT_TRUE(changes.has_value());
  EXPECT_NE(changes->replaced.at(std::string(kSheet1)).find("<v>43890</v>"), std::string::npos);
}

TEST(SheetEdits, HeaderCellsRenameTheirColumns) {
  std::vector<std::uint64_t> touched;
  // B3 is the second column of the table at A3:C9, so this renames Qty. The typed 2024 looks like
  // a number but is stored as text, because a header cell has to hold the same string as its
  // column's name.
  const auto changes = sheet_apply_edits(workbook(), {typed(0, "B3", "2024")}, touched);
  ASSERT_TRUE(changes.has_value()) << changes.error().message;
  EXPECT_NE(changes->replaced.at(std::string(kSheet1))
                .find("<c r=\"B3\" t=\"inlineStr\"><is><t>2024</t></is></c>"),
            std::string::npos);
  EXPECT_NE(changes->replaced.at("xl/tables/table1.xml").find("name=\"2024\""), std::string::npos);

  // A column that a formula names keeps its name.
  EditPackage referenced = workbook();
  std::string& sheet = referenced.parts.at(std::string(kSheet1));
  sheet.replace(sheet.find("B1+1"), 4, "SUM(Table1[Qty])");
  const auto refused = sheet_apply_edits(referenced, {typed(0, "B3", "Amount")}, touched);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, kReferencedColumnText);
}

TEST(SheetEdits, RefusalsInTheirOrder) {
  struct ApplyCase {
    const char* what;
    EditPackage package;
    std::vector<CellEdit> edits;
    std::string message;
  };
  // Emptying the package relationships is enough: the workbook part is still present, but it is
  // found through the officeDocument relationship, not by its path.
  EditPackage no_workbook = workbook();
  no_workbook.parts["_rels/.rels"] = rels_xml({});
  // A0 fails because rows count from 1. In the quoted reference the quote and the line break have
  // to appear escaped in the message. Position 2 fails because the chart sheet leaves only
  // positions 0 and 1. The name qty fails because it differs from the column Qty in case alone.
  const std::vector<ApplyCase> cases = {
      {"no workbook", no_workbook, {typed(0, "A1", "1")}, sheet_save_error("no workbook")},
      {"bad reference", workbook(), {typed(0, "A0", "1")}, sheet_save_error("cell \"A0\"")},
      {"quoted reference",
       workbook(),
       {typed(0, "\"\n", "1")},
       sheet_save_error("cell \"\\\"\\n\"")},
      {"position past the worksheets",
       workbook(),
       {typed(2, "A1", "1")},
       sheet_save_error("sheet 2")},
      {"formula cell", workbook(), {typed(0, "A1", "1")}, std::string(kFormulaCellText)},
      {"formula input", workbook(), {typed(0, "D1", "=1+1")}, std::string(kFormulaInputText)},
      {"format without styles",
       workbook(false),
       {filled(0, "D1", "#ff0000")},
       std::string(kNoStylesText)},
      {"header name", workbook(), {typed(0, "C3", "qty")}, std::string(kBadColumnNameText)},
  };
  for (const ApplyCase& c : cases) {
    std::vector<std::uint64_t> touched;
    const auto changes = sheet_apply_edits(c.package, c.edits, touched);
    ASSERT_FALSE(changes.has_value()) << c.what;
    EXPECT_EQ(changes.error().message, c.message) << c.what;
  }
}

// ---- the save through the office save road, on a workbook made by python3-openpyxl ----

constexpr std::string_view kMakeXlsx = R"PY(
import sys, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Numbers"
ws["A1"] = 2
ws["A2"] = 3
ws["A3"] = "=A1+A2"
ws["B1"] = datetime.date(2024, 3, 1)
ws["B1"].number_format = "yyyy-mm-dd"
ws.merge_cells("C2:D3")
ws["C2"] = "merged"
wb.create_sheet("Other")
wb.save(sys.argv[1])
)PY";

// Gives each test its own directory with a fresh Book.xlsx. A skip or a failed assertion in SetUp
// keeps the test body from running, so the bodies can rely on the source being there.
class SheetSave : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(dir_.ok());
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the child starts.
    std::ofstream(dir_ / "make.py") << kMakeXlsx;
    // HOME points into the test's directory, so Python does not pick up packages or settings from
    // the user's own home.
    tw::testing::Child child("/usr/bin/python3", {dir_ / "make.py", source_},
                             tw::testing::environment_with({{"HOME", dir_.path()}}));
    ASSERT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.output();
  }
  std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Has to stay declared before the two paths, whose initialisers use it: members are initialised
  // in the order of their declaration.
  tw::testing::TempDir dir_;
  std::string source_ = dir_ / "Book.xlsx";
  // The extension differs from the source's in case alone, and the save has to accept it as the
  // same kind.
  std::string destination_ = dir_ / "Copy.XLSX";
};

// Rows count from 1 and columns from 0, so B1 is (1, 1) and C2 is (2, 2). The result is null for a
// cell the grid does not list; otherwise it points into the grid, which has to outlive it.
const GridCell* grid_cell_at(const SheetEditGrid& grid, std::uint64_t r, std::uint64_t c) {
  for (const GridRow& row : grid.rows)
    if (row.r == r)
      for (const GridCell& cell : row.cells)
        if (cell.c == c) return &cell;
  return nullptr;
}

TEST_F(SheetSave, TheGridShowsTheWorksheet) {
  const auto grid = read_sheet_grid(source_, 0);
  ASSERT_TRUE(grid.has_value()) << grid.error().message;
  EXPECT_EQ(grid->sheets, (std::vector<std::string>{"Numbers", "Other"}));
  // The version is the BLAKE3 hash of the whole file in hex, so changed bytes make a save with the
  // old version fail.
  EXPECT_EQ(grid->version, blake3_hex(contents(source_)));
  EXPECT_EQ(grid->max_rows, 3000u);
  EXPECT_EQ(grid->max_cols, 200u);
  EXPECT_EQ(grid->head, 20);
  EXPECT_EQ(grid->num_w, 32);
  EXPECT_FALSE(grid->truncated);
  const GridCell* a1 = grid_cell_at(*grid, 1, 0);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->input, "2");
  EXPECT_EQ(a1->kind, "n");
  const GridCell* a3 = grid_cell_at(*grid, 3, 0);
  ASSERT_NE(a3, nullptr);
  EXPECT_TRUE(a3->formula);
  const GridCell* b1 = grid_cell_at(*grid, 1, 1);
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(b1->text, "2024-03-01");
  const GridCell* c2 = grid_cell_at(*grid, 2, 2);
  ASSERT_NE(c2, nullptr);
  // The merge C2:D3 appears as one cell at its top left corner, two rows high and two columns
  // wide. D2 is covered by it and is not listed in its row.
  EXPECT_EQ(c2->rs, 2u);
  EXPECT_EQ(c2->cs, 2u);
  EXPECT_EQ(grid_cell_at(*grid, 2, 3), nullptr);

  for (const std::uint64_t bad : {2u, 32u}) {
    const auto refused = read_sheet_grid(source_, bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "OPEN_FORMAT_REFUSED");
  }
}

TEST_F(SheetSave, TheGridKeepsToTheEditorsLimits) {
  // 3,100 rows with the second hidden: the reader keeps 3,000 of them, 2,999 shown.
  std::ofstream(dir_ / "big.py")
      << "import sys, openpyxl\nwb = openpyxl.Workbook()\n"
         "ws = wb.active\nfor i in range(1, 3101): ws.cell(row=i, column=1, value=i)\n"
         "ws.row_dimensions[2].hidden = True\nwb.save(sys.argv[1])\n";
  const std::string big = dir_ / "Big.xlsx";
  tw::testing::Child child("/usr/bin/python3", {dir_ / "big.py", big},
                           tw::testing::environment_with({{"HOME", dir_.path()}}));
  ASSERT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.output();
  const auto grid = read_sheet_grid(big, 0);
  ASSERT_TRUE(grid.has_value()) << grid.error().message;
  EXPECT_TRUE(grid->truncated);
  // The hidden row counts towards the 3,000 read but is not listed: 3,000 - 1 = 2,999. The second
  // entry is therefore row 3, and an index into rows cannot serve as a row number.
  ASSERT_EQ(grid->rows.size(), 2999u);
  EXPECT_EQ(grid->rows[1].r, 3u);
  EXPECT_EQ(grid->rows.back().r, 3000u);
  EXPECT_EQ(grid->num_w, 46);
  EXPECT_EQ(grid->max_rows, 3000u);
  EXPECT_EQ(grid->max_cols, 200u);
}

TEST_F(SheetSave, SavesEditsThatTheEditorReadsBack) {
  const auto before = read_sheet_grid(source_, 0);
  ASSERT_TRUE(before.has_value());
  StyleEdit bold;
  bold.bold = true;
  // The first edit carries a value and a look at once and the second goes to another worksheet, so
  // one save has to rewrite two sheets.
  const std::vector<CellEdit> edits = {CellEdit{0, "A1", std::string("10"), bold},
                                       typed(1, "B2", "hello")};
  const auto saved =
      sheet_save_edits(source_, destination_, edits, output::ReplaceArg::absent(), before->version);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->path, destination_);
  const auto after = read_sheet_grid(destination_, 0);
  ASSERT_TRUE(after.has_value()) << after.error().message;
  const GridCell* a1 = grid_cell_at(*after, 1, 0);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->input, "10");
  EXPECT_TRUE(a1->bold);
  const auto other = read_sheet_grid(destination_, 1);
  ASSERT_TRUE(other.has_value());
  ASSERT_NE(grid_cell_at(*other, 2, 1), nullptr);
  EXPECT_EQ(grid_cell_at(*other, 2, 1)->text, "hello");
}

TEST_F(SheetSave, AWrittenSheetTheEditorCannotOpenIsNotPlaced) {
  // Markup nested deeper than the viewer reads, kept byte for byte by the rewrite: the written
  // worksheet no longer opens in the editor, so the save is refused.
  std::ofstream(dir_ / "deep.py")
      << "import sys, zipfile\nsrc, dst = sys.argv[1], sys.argv[2]\n"
         "zin = zipfile.ZipFile(src)\nzout = zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED)\n"
         "for item in zin.infolist():\n"
         "    data = zin.read(item.filename)\n"
         "    if item.filename == 'xl/worksheets/sheet1.xml':\n"
         "        deep = b'<extLst>' + b'<x>' * 80 + b'</x>' * 80 + b'</extLst>'\n"
         "        data = data.replace(b'</worksheet>', deep + b'</worksheet>')\n"
         "    zout.writestr(item, data)\nzout.close()\n";
  const std::string deep = dir_ / "Deep.xlsx";
  tw::testing::Child child("/usr/bin/python3", {dir_ / "deep.py", source_, deep},
                           tw::testing::environment_with({{"HOME", dir_.path()}}));
  ASSERT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.output();
  const std::string out = dir_ / "DeepCopy.xlsx";
  const auto saved = sheet_save_edits(deep, out, {typed(0, "A1", "1")},
                                      output::ReplaceArg::absent(), std::nullopt);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().message.starts_with(std::string(kSheetCheckText) + "\n"))
      << saved.error().message;
  // The check runs before the new copy is placed, so a refusal leaves nothing at the destination.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(SheetSave, RefusesBeforeWriting) {
  const std::string version = read_sheet_grid(source_, 0)->version;
  const std::vector<CellEdit> one = {typed(0, "A1", "7")};
  struct ApplyCase {
    const char* what;
    std::string source, destination;
    std::vector<CellEdit> edits;
    std::optional<std::string> version;
    std::string message;
  };
  // The first case names a source that does not exist and still gets the answer about the count,
  // so that check comes before opening. Copy.xlsm and Copy fail because the destination's
  // extension has to match the source's. In the xlsb case the two agree and the kind itself is
  // refused. The last case gives a version of the right length that is not the workbook's hash.
  const std::vector<ApplyCase> cases = {
      {"too many edits, before the source is opened", dir_ / "missing.xlsx", destination_,
       std::vector<CellEdit>(kMaxSheetEdits + 1, one[0]), std::nullopt,
       sheet_save_error("too many edits")},
      {"another kind", source_, dir_ / "Copy.xlsm", one, std::nullopt, std::string(kOtherKindText)},
      {"no kind", source_, dir_ / "Copy", one, std::nullopt, std::string(kOtherKindText)},
      {"an unknown source kind", dir_ / "Book.xlsb", dir_ / "Copy.xlsb", one, std::nullopt,
       "OPEN_FORMAT_REFUSED"},
      {"nothing to save", source_, destination_, {}, std::nullopt, std::string(kNoChangesText)},
      {"a changed file", source_, destination_, one, std::string(64, '0'),
       std::string(kWorkbookChangedText)},
  };
  for (const ApplyCase& c : cases) {
    const auto saved =
        sheet_save_edits(c.source, c.destination, c.edits, output::ReplaceArg::absent(), c.version);
    ASSERT_FALSE(saved.has_value()) << c.what;
    EXPECT_EQ(saved.error().message, c.message) << c.what;
    EXPECT_FALSE(std::filesystem::exists(c.destination)) << c.what;
  }
  // Exactly the cap is accepted.
  const auto capped =
      sheet_save_edits(source_, destination_, std::vector<CellEdit>(kMaxSheetEdits, one[0]),
                       output::ReplaceArg::absent(), version);
  // These edits all name A1, so the merge leaves a single cell. The limit counts the edits as
  // given, not the distinct cells.
  EXPECT_TRUE(capped.has_value()) << capped.error().message;
}

}  // namespace
}  // namespace tw::office::edit::sheet
