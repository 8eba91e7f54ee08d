/*
 * Tests how the header cells of a worksheet are compared with the column names that its table
 * parts declare. Most cases go through table_problems, which wraps some rows and one table part in
 * an in-memory package, runs check_tables and hands back the texts it appended. The other tests
 * call check_tables, read_shared_string_texts or scan_header_cells directly. Texts are compared as
 * whole lists, so their order and number matter as much as their wording.
 */
#include "core/office/edit/check/table_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/office/edit/check/test_packages.h"

namespace tw::office::edit {
namespace {

using testing::kSheet;
using testing::make_package;
using testing::Rel;
using testing::rels_xml;
using testing::worksheet_xml;

// The relationship target "../tables/table1.xml" resolves to this name from the sheet's folder, so
// it also prefixes the texts that table_problems returns.
constexpr std::string_view kTable = "xl/tables/table1.xml";
constexpr std::string_view kShared = "xl/sharedStrings.xml";

// Name, Qty, Price as the header row 1: a shared string, an inline string and a text formula.
constexpr std::string_view kHeaderRow =
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v> 1 </v></c>"
    "<c r=\"B1\" t=\"inlineStr\"><is><t>Qty</t></is></c>"
    "<c r=\"C1\" t=\"str\"><f>\"Price\"</f><v>Price</v></c></row>";

// The items go in unescaped, so a test can pass entities, character references and phonetic runs
// exactly as the reader is to meet them.
std::string shared_strings(std::string_view items) {
  return "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
         std::string(items) + "</sst>";
}

// Attributes and columns are raw attribute text, which lets a case leave out ref or name
// altogether. The tableColumn elements share id 1; the matching case shows that this gives no
// text.
std::string table_xml(std::string_view attributes, const std::vector<std::string>& columns) {
  std::string out =
      "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "id=\"1\" name=\"T\" " +
      std::string(attributes) + "><tableColumns>";
  for (const std::string& c : columns) out += "<tableColumn id=\"1\" " + c + "/>";
  return out + "</tableColumns></table>";
}

// The shared strings are x, Name and Qty at indexes 0, 1 and 2, with Qty split over two runs. The
// <v> 1 </v> of kHeaderRow therefore gives Name only if the spaces around the index are ignored.
ProblemList table_problems(std::string_view sheet_rows, std::string_view table) {
  const std::string sheet = worksheet_xml("<sheetData>" + std::string(sheet_rows) + "</sheetData>");
  const EditPackage package = make_package({
      {std::string(kSheet), sheet},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       rels_xml({{"rId1", "table", "../tables/table1.xml", ""}})},
      {std::string(kTable), std::string(table)},
      {std::string(kShared), shared_strings("<si><t>x</t></si><si><t>Name</t></si>"
                                            "<si><r><t>Qt</t></r><r><t>y</t></r></si>")},
  });
  ProblemList problems;
  check_tables(package, kSheet, sheet, std::string(kShared), problems);
  return problems;
}

std::string in_table(std::string_view detail) {
  return std::string(kTable) + ": " + std::string(detail);
}

struct TableCase {
  const char* what;
  std::string rows;
  std::string table;
  std::vector<std::string> details;  // each after "xl/tables/table1.xml: "
};

// Width is last column minus first plus one: A1:C5 gives 3, B1 alone gives 1, and B1:A1 gives 1 -
// 2 + 1 = 0, which agrees with an empty column list. The header is looked for in the row of the
// first corner, so A5:C1 reads row 5, finds no cells there and sets each name against an empty
// text. Only a headerRowCount of "0" turns the name comparison off; "2" and "" leave it on.
TEST(TableCheck, ComparesRangeColumnsAndHeaderRow) {
  const std::vector<std::string> three = {"name=\"Name\"", "name=\"Qty\"", "name=\"Price\""};
  // The second row lies under the header. If it were scanned too, its 1 would replace Name in
  // column A and the matching case would fail.
  const std::string rows = std::string(kHeaderRow) + "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>";
  // A missing cell and an empty one both read as "", so a column named "" agrees with either. Rows
  // and cells without an r attribute take their place by order, which puts the second cell of the
  // second row at B2. Line breaks differ by place: XML turns a literal one in an attribute into a
  // space but keeps it as a line feed in element text, so the same name can disagree with its
  // cell, while &#10; survives in both.
  const std::vector<TableCase> cases = {
      {"matching table", rows, table_xml("ref=\"A1:C5\"", three), {}},
      {"too few columns",
       rows,
       table_xml("ref=\"A1:C5\"", {"name=\"Name\"", "name=\"Qty\""}),
       {"2 columns for range A1:C5"}},
      {"range without its second corner",
       rows,
       table_xml("ref=\"A1:\"", three),
       {"bad range \"A1:\""}},
      {"absolute range", rows, table_xml("ref=\"$A$1:$C$5\"", three), {"bad range \"$A$1:$C$5\""}},
      {"no range", rows, table_xml("", three), {"bad range \"\""}},
      {"one cell", rows, table_xml("ref=\"B1\"", {"name=\"Qty\""}), {}},
      {"one cell, two columns",
       rows,
       table_xml("ref=\"B1\"", {"name=\"Qty\"", "name=\"x\""}),
       {"2 columns for range B1"}},
      {"reversed corners wrap to no columns", rows, table_xml("ref=\"B1:A1\"", {}), {}},
      {"rows of the range play no part",
       rows,
       table_xml("ref=\"A5:C1\"", three),
       {"column \"Name\" but header cell \"\"", "column \"Qty\" but header cell \"\"",
        "column \"Price\" but header cell \"\""}},
      {"no header row", "", table_xml("ref=\"A1:C5\" headerRowCount=\"0\"", three), {}},
      {"two header rows still compared",
       "",
       table_xml("ref=\"A1:A5\" headerRowCount=\"2\"", {"name=\"Name\""}),
       {"column \"Name\" but header cell \"\""}},
      {"empty header row count still compared",
       "",
       table_xml("ref=\"A1:A5\" headerRowCount=\"\"", {"name=\"Name\""}),
       {"column \"Name\" but header cell \"\""}},
      {"shared string past the end",
       "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>",
       table_xml("ref=\"A1:A2\"", {"name=\"Name\""}),
       {"column \"Name\" but header cell \"\""}},
      {"shared string of several runs",
       "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c></row>",
       table_xml("ref=\"A1:A2\"", {"name=\"Qty\""}),
       {}},
      {"a number",
       "<row r=\"1\"><c r=\"A1\"><v>2020</v></c></row>",
       table_xml("ref=\"A1:A2\"", {"name=\"2020\""}),
       {}},
      {"a trailing space",
       "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>Name </v></c></row>",
       table_xml("ref=\"A1:A2\"", {"name=\"Name\""}),
       {"column \"Name\" but header cell \"Name \""}},
      {"a missing header cell, later rows unread",
       "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>Name</v></c></row>"
       "<row r=\"2\"><c r=\"B1\" t=\"str\"><v>Qty</v></c></row>",
       table_xml("ref=\"A1:B2\"", {"name=\"Name\"", "name=\"Qty\""}),
       {"column \"Qty\" but header cell \"\""}},
      {"header row below the top",
       "<row><c t=\"str\"><v>x</v></c></row>"
       "<row><c/><c t=\"str\"><v>Qty</v></c></row>",
       table_xml("ref=\"B2:B3\"", {"name=\"Qty\""}),
       {}},
      {"an empty cell never reaches the header",
       "<row r=\"1\"><c r=\"A1\" t=\"str\"/></row>",
       table_xml("ref=\"A1:A2\"", {"name=\"\""}),
       {}},
      {"a later cell of the same column replaces",
       "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a</v></c><c r=\"A1\" t=\"str\"><v>b</v></c></row>",
       table_xml("ref=\"A1:A2\"", {"name=\"b\""}),
       {}},
      {"a referenced line feed matches its reference",
       "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a&#10;b&amp;c</v></c></row>",
       table_xml("ref=\"A1:A2\"", {"name=\"a&#10;b&amp;c\""}),
       {}},
      {"a literal line break in the name reads as a space",
       "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a\r\nb</v></c></row>",
       table_xml("ref=\"A1:A2\"", {"name=\"a\nb\""}),
       {"column \"a b\" but header cell \"a\\nb\""}},
      {"an empty v collects nothing after it",
       "<row r=\"1\"><c r=\"A1\" t=\"str\"><v/></c><c r=\"B1\" t=\"str\"><f>A1</f>"
       "<v>Qty</v></c></row>",
       table_xml("ref=\"A1:B2\"", {"name=\"\"", "name=\"Qty\""}),
       {}},
      {"a column without a name",
       rows,
       table_xml("ref=\"A1:B2\"", {"name=\"Name\"", "dataDxfId=\"2\""}),
       {"column \"\" but header cell \"Qty\""}},
      {"a broken table part is read up to its error",
       rows,
       "<table ref=\"A1:C5\"><tableColumns>",
       {"0 columns for range A1:C5"}},
      {"an unreadable table part", rows, "not xml", {"bad range \"\""}},
  };
  for (const TableCase& c : cases) {
    // All cases share one expectation, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.what);
    std::vector<std::string> expected;
    for (const std::string& d : c.details) expected.push_back(in_table(d));
    EXPECT_EQ(table_problems(c.rows, c.table), expected);
  }
}

// Ids sort as text, so rId10 comes before rId9 and a.xml is reported ahead of b.xml although the
// relationships list b.xml first. rId2 leads to no part, rId3 is external and rId4 has another
// type, so none of them adds a text. The part stored as XL/Tables/B.xml is found for b.xml without
// regard to case, and the text keeps the relationship's spelling.
TEST(TableCheck, OnlyInternalTablesThatExistInIdOrder) {
  const std::string sheet = worksheet_xml("<sheetData/>");
  // A bad range ends the check of a table with a single text quoting its ref, so x and y show
  // which part was read.
  auto bad_table = [](std::string_view ref) {
    return table_xml(fmt::format("ref=\"{}\"", ref), {});
  };
  const EditPackage package = make_package({
      {std::string(kSheet), sheet},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       rels_xml({{"rId9", "table", "../tables/b.xml", ""},
                 {"rId10", "table", "../tables/a.xml", ""},
                 {"rId2", "table", "../tables/missing.xml", ""},
                 {"rId3", "table", "../tables/a.xml", "External"},
                 {"rId4", "pivotTable", "../tables/a.xml", ""}})},
      {"xl/tables/a.xml", bad_table("x")},
      {"XL/Tables/B.xml", bad_table("y")},
  });
  // The 250 texts already in the list must not hold check_tables back; its own are expected right
  // behind them.
  ProblemList problems(250, "earlier");
  check_tables(package, kSheet, sheet, std::nullopt, problems);
  EXPECT_EQ(ProblemList(problems.begin() + 250, problems.end()),
            (ProblemList{"xl/tables/a.xml: bad range \"x\"", "xl/tables/b.xml: bad range \"y\""}));
  problems.clear();
  // This sheet name has no relationships part in the package, so no table belongs to it.
  check_tables(package, "xl/worksheets/sheet2.xml", sheet, std::nullopt, problems);
  EXPECT_EQ(problems, ProblemList{});
}

// The first item joins "a" and " b" with the decoded references, keeps the leading space, drops
// the phonetic A and lets the unknown entity vanish. Items without text still yield an empty
// string, because cells refer to items by position and a dropped one would shift the indexes after
// it.
TEST(TableCheck, SharedStringTextsLeavePhoneticRunsOut) {
  EXPECT_EQ(read_shared_string_texts(shared_strings(
                "<si><t>a</t><rPh sb=\"0\" eb=\"1\"><t>A</t></rPh><t xml:space=\"preserve\"> b"
                "&lt;&#x4E2D;&unknown;</t></si><si/><si><t/></si><si><r><t>x\r\ny</t></r></si>")),
            (std::vector<std::string>{"a b<中", "", "", "x\ny"}));
}

// A later cell of the same column replaces an earlier one, so reading past row 1 would leave
// "below" in column 1. The empty row 2 tag is enough to end the scan.
TEST(TableCheck, HeaderScanStopsBelowTheHeaderRow) {
  // The broken markup lies below the header row: a scan that read on would stop at it just as
  // well, so the row after the header row is made to change the header text if it were read.
  const std::string sheet = worksheet_xml(
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>top</v></c></row>"
      "<row r=\"2\"/><c r=\"A1\" t=\"str\"><v>below</v></c></sheetData>");
  // Keys are column numbers counted from 1, so A1 is found under 1.
  EXPECT_EQ(scan_header_cells(sheet, 1, {}), (HeaderCells{{1, "top"}}));
}

}  // namespace
}  // namespace tw::office::edit
