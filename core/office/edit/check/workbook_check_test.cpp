/*
 * Tests the workbook check from counting elements in a bare string up to whole packages.
 * styles_problems isolates the styles part by building a workbook that has no sheets, while Book
 * supplies two sheets, two styles parts, shared strings and a table, and lets each test choose the
 * relationships that connect them. Since check_workbook only finds parts through relationships,
 * changing that list changes what is examined while most parts stay the same. Expected lists also
 * fix the order: styles first, then each sheet followed by its tables.
 */
#include "core/office/edit/check/workbook_check.h"

#include <gtest/gtest.h>

#include "core/office/edit/check/sheet_check.h"
#include "core/office/edit/check/test_packages.h"

namespace tw::office::edit {
namespace {

using testing::kSheet;
using testing::make_package;
using testing::Rel;
using testing::rels_xml;
using testing::worksheet_xml;

constexpr std::string_view kWorkbook = "xl/workbook.xml";

std::string styles_xml(std::string_view body) {
  return "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
         std::string(body) + "</styleSheet>";
}

// Five fonts, two fills, one border, two cell styles, and cell formats as given.
std::string styles_with_xfs(std::string_view xfs) {
  // The valid indexes are thus fontId 0 to 4, fillId 0 and 1, borderId 0, and xfId 0 and 1. The
  // counts given here are right and cellXfs has none, so only references can give texts.
  return styles_xml(
      "<fonts count=\"5\"><font/><font/><font/><font/><font/></fonts>"
      "<fills count=\"2\"><fill/><fill/></fills><borders count=\"1\"><border/></borders>"
      "<cellStyleXfs count=\"2\"><xf/><xf/></cellStyleXfs><cellXfs>" +
      std::string(xfs) + "</cellXfs>");
}

// The only relationship leads to the styles part, so no sheet or table text can mix in.
ProblemList styles_problems(const std::string& styles) {
  const EditPackage package = make_package({
      {std::string(kWorkbook), "<workbook/>"},
      {"xl/_rels/workbook.xml.rels", rels_xml({{"rId1", "styles", "styles.xml", ""}})},
      {"xl/styles.xml", styles},
  });
  ProblemList problems;
  check_workbook(package, kWorkbook, problems);
  return problems;
}

// Expected values read as given, count, entries. A leading plus is accepted, so "+3" is 3, while
// "x" and "-1" count as not given and leave count at 0. A font inside a dxf is left out, and a
// namespace prefix makes no difference because local names are compared. In the last case the
// second font is never closed, but its start tag is met before the error, so entries is 2.
TEST(WorkbookCheck, CountChildrenCountsOnlyDirectChildren) {
  struct Case {
    const char* xml;
    ChildCount expected;
  };
  const std::vector<Case> cases = {
      {"<s><fonts count=\"3\"><font/><font><b/></font></fonts></s>", {true, 3, 2}},
      {"<s><fonts count=\"+3\"/></s>", {true, 3, 0}},
      {"<s><fonts count=\"x\"><font/></fonts></s>", {false, 0, 1}},
      {"<s><fonts count=\"-1\"><font/></fonts></s>", {false, 0, 1}},
      {"<s><fonts><font/></fonts></s>", {false, 0, 1}},
      {"<s><dxfs><dxf><font/></dxf></dxfs><fonts count=\"1\"><font/></fonts></s>", {true, 1, 1}},
      // Only the first container's count is read; the entries of every one are counted.
      {"<s><fonts count=\"1\"><font/></fonts><fonts count=\"9\"><font/></fonts></s>", {true, 1, 2}},
      {"<x:s xmlns:x=\"u\"><x:fonts count=\"2\"><x:font/></x:fonts></x:s>", {true, 2, 1}},
      // Counted up to the first XML error.
      {"<s><fonts count=\"2\"><font/><font></s>", {true, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const ChildCount found = count_children(c.xml, "fonts", "font");
    // ChildCount has no equality operator, so its fields are compared one at a time.
    EXPECT_EQ(found.given, c.expected.given);
    EXPECT_EQ(found.count, c.expected.count);
    EXPECT_EQ(found.entries, c.expected.entries);
  }
}

TEST(WorkbookCheck, StylesCountsAndCellFormatReferences) {
  // The texts follow the order of the container table. The unreadable count of fills and the
  // correct one of cellStyleXfs give none.
  EXPECT_EQ(
      styles_problems(styles_xml(
          "<numFmts count=\"1\"/><fonts count=\"3\"><font/><font/></fonts>"
          "<fills count=\"x\"><fill/></fills><borders count=\"0\"><border/></borders>"
          "<cellStyleXfs count=\"1\"><xf/></cellStyleXfs><cellXfs count=\"2\"><xf/></cellXfs>")),
      (ProblemList{"xl/styles.xml: numFmts count 1 but 0 entries",
                   "xl/styles.xml: fonts count 3 but 2 entries",
                   "xl/styles.xml: borders count 0 but 1 entries",
                   "xl/styles.xml: cellXfs count 2 but 1 entries"}));
  // The first xf uses the last valid index of each table, and the second has no readable number.
  // The third is one past the end everywhere; "+1" is reported as 1 because the text is made from
  // the parsed number. Its numFmtId of 999 is not looked at.
  EXPECT_EQ(styles_problems(styles_with_xfs(
                "<xf fontId=\"4\" fillId=\"1\" borderId=\"0\" xfId=\"1\"/>"
                "<xf fontId=\"x\" fillId=\"-1\"/>"
                "<xf fontId=\"5\" fillId=\"2\" borderId=\"+1\" xfId=\"2\" numFmtId=\"999\"/>")),
            (ProblemList{"xl/styles.xml: cellXfs fontId 5 out of range",
                         "xl/styles.xml: cellXfs fillId 2 out of range",
                         "xl/styles.xml: cellXfs borderId 1 out of range",
                         "xl/styles.xml: cellXfs xfId 2 out of range"}));
  // The same references in cell styles are not examined.
  EXPECT_EQ(styles_problems(styles_xml("<fonts><font/></fonts><cellStyleXfs>"
                                       "<xf fontId=\"7\"/></cellStyleXfs>")),
            ProblemList{});
  // Without cell styles xfId points nowhere and is not examined.
  EXPECT_EQ(styles_problems(styles_xml("<cellStyleXfs/><cellXfs><xf xfId=\"3\"/></cellXfs>")),
            ProblemList{});
  // Here cellStyleXfs is absent, where the case before had it empty; both leave a bound of 0.
  EXPECT_EQ(styles_problems(styles_xml("<cellXfs><xf xfId=\"3\"/></cellXfs>")), ProblemList{});
}

// A workbook of two sheets, styles with `cell_xfs` cell formats and two shared strings.
struct Book {
  // Left empty, this makes check_workbook return before it examines anything.
  std::vector<Rel> workbook_rels;
  std::string sheet1 = worksheet_xml("<sheetData/>");
  std::string sheet2 = worksheet_xml("<sheetData/>");

  // styles.xml adds one fonts text whenever it is used, because its count of 9 stands over no
  // entries, and it allows styles 0 and 1. styles2.xml adds no text and allows 0 to 3. The sst
  // count of 99 plays no part: the two si elements are what bounds the indexes. Only sheet2 has a
  // relationship to the table.
  EditPackage package() const {
    return make_package({
        {std::string(kWorkbook), "<workbook/>"},
        {"xl/_rels/workbook.xml.rels", rels_xml(workbook_rels)},
        {"xl/styles.xml", styles_xml("<fonts count=\"9\"/><cellXfs><xf/><xf/></cellXfs>")},
        {"xl/styles2.xml", styles_xml("<cellXfs><xf/><xf/><xf/><xf/></cellXfs>")},
        {"xl/sharedStrings.xml", "<sst count=\"99\"><si><t>Name</t></si><si><t>Qty</t></si></sst>"},
        {std::string(kSheet), sheet1},
        {"xl/worksheets/sheet2.xml", sheet2},
        {"xl/worksheets/_rels/sheet2.xml.rels",
         rels_xml({{"rId1", "table", "../tables/table1.xml", ""}})},
        {"xl/tables/table1.xml",
         "<table ref=\"A1:B3\"><tableColumns><tableColumn name=\"Name\"/>"
         "<tableColumn name=\"Qty\"/></tableColumns></table>"},
    });
  }
  // The list is taken by value, so texts passed in stay at the front of the result and the
  // caller's own list is unchanged.
  ProblemList problems(ProblemList problems = {}) const {
    check_workbook(package(), kWorkbook, problems);
    return problems;
  }
};

// The sheets have lower Ids than the styles and shared strings, yet those parts are read first,
// since check_workbook looks them up before it goes through the sheets. The second sheet's target
// starts at the package root and the others are relative to xl.
const std::vector<Rel> kBookRels = {
    {"rId3", "styles", "styles.xml", ""},
    {"rId4", "sharedStrings", "sharedStrings.xml", ""},
    {"rId1", "worksheet", "worksheets/sheet1.xml", ""},
    {"rId2", "worksheet", "/xl/worksheets/sheet2.xml", ""},
};

// Two cell formats and two shared strings allow only 0 and 1, so A1 of the first sheet, with 2 for
// both, gives two texts. On the second sheet B1 points at string 0, which is Name, while the
// table's second column is called Qty.
TEST(WorkbookCheck, RunsTheSheetsInIdOrderEachWithItsTables) {
  Book book;
  book.workbook_rels = kBookRels;
  book.sheet1 = worksheet_xml(
      "<sheetData><row r=\"1\"><c r=\"A1\" s=\"2\" t=\"s\"><v>2</v></c></row></sheetData>");
  book.sheet2 = worksheet_xml(
      "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\" t=\"s\"><v>0</v></c>"
      "<c r=\"B1\" t=\"s\"><v>0</v></c></row></sheetData>");
  EXPECT_EQ(book.problems(),
            (ProblemList{"xl/styles.xml: fonts count 9 but 0 entries",
                         "xl/worksheets/sheet1.xml: cell A1 style out of range",
                         "xl/worksheets/sheet1.xml: cell A1 value \"2\" is not a valid s",
                         "xl/tables/table1.xml: column \"Qty\" but header cell \"Name\""}));
}

// A1 needs at least three cell formats and B1 at least two shared strings. With styles2.xml A1 is
// fine, and with the shared strings part B1 is too; without a usable part the matching text
// appears. Reading styles.xml in the second case would add its fonts text. In the last case the
// sheet is found despite the different capitals, and the text keeps the relationship's spelling.
TEST(WorkbookCheck, WhichRelationshipsCount) {
  const std::string sheet = worksheet_xml(
      "<sheetData><row r=\"1\"><c r=\"A1\" s=\"2\"/><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
      "</sheetData>");
  struct Case {
    const char* what;
    std::vector<Rel> rels;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no relationships", {}, {}},
      {"a second styles part is ignored",
       {{"rId1", "styles", "styles2.xml", ""},
        {"rId2", "styles", "styles.xml", ""},
        {"rId3", "worksheet", "worksheets/sheet1.xml", ""}},
       {"xl/worksheets/sheet1.xml: cell B1 value \"1\" is not a valid s"}},
      {"an external styles part is no styles part",
       {{"rId1", "styles", "styles2.xml", "External"},
        {"rId3", "worksheet", "worksheets/sheet1.xml", ""}},
       {"xl/worksheets/sheet1.xml: cell A1 style out of range",
        "xl/worksheets/sheet1.xml: cell B1 value \"1\" is not a valid s"}},
      {"a missing styles part is no styles part",
       {{"rId1", "styles", "nothing.xml", ""}, {"rId3", "worksheet", "worksheets/sheet1.xml", ""}},
       {"xl/worksheets/sheet1.xml: cell A1 style out of range",
        "xl/worksheets/sheet1.xml: cell B1 value \"1\" is not a valid s"}},
      {"shared strings bound the indexes",
       {{"rId1", "styles", "styles2.xml", ""},
        {"rId2", "sharedStrings", "sharedStrings.xml", ""},
        {"rId3", "worksheet", "worksheets/sheet1.xml", ""}},
       {}},
      {"external, missing and other sheets are not examined",
       {{"rId1", "worksheet", "worksheets/sheet1.xml", "External"},
        {"rId2", "worksheet", "worksheets/none.xml", ""},
        {"rId3", "chartsheet", "worksheets/sheet1.xml", ""}},
       {}},
      {"the sheet's name as the relationship gives it",
       {{"rId1", "styles", "styles2.xml", ""}, {"rId3", "worksheet", "Worksheets/Sheet1.xml", ""}},
       {"xl/Worksheets/Sheet1.xml: cell B1 value \"1\" is not a valid s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Book book;
    book.workbook_rels = c.rels;
    book.sheet1 = sheet;
    EXPECT_EQ(book.problems(), c.expected);
  }
}

// The list is as long as the cap before the check begins, so nothing is said about the cell
// reference a1. Texts about styles, cell values and tables do not stop at the cap.
TEST(WorkbookCheck, OnlyTheElementTextsOfSheetsStopAtTheCap) {
  Book book;
  book.workbook_rels = kBookRels;
  book.sheet1 = worksheet_xml(
      "<sheetData><row r=\"1\"><c r=\"a1\"/><c r=\"B1\" t=\"b\"><v>2</v></c></row></sheetData>");
  // The second sheet keeps its empty sheetData, so both table columns meet an empty header cell.
  ProblemList problems = book.problems(ProblemList(kSheetProblemCap, "earlier"));
  EXPECT_EQ(ProblemList(problems.begin() + kSheetProblemCap, problems.end()),
            (ProblemList{"xl/styles.xml: fonts count 9 but 0 entries",
                         "xl/worksheets/sheet1.xml: cell B1 value \"2\" is not a valid b",
                         "xl/tables/table1.xml: column \"Name\" but header cell \"\"",
                         "xl/tables/table1.xml: column \"Qty\" but header cell \"\""}));
}

}  // namespace
}  // namespace tw::office::edit
