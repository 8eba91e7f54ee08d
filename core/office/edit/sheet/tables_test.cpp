/*
 * Checks reading, renaming, writing back and formula lookup for worksheet tables on packages built
 * in memory. The first three tests use a package with one sheet related to one table part and get
 * their SheetTable from read_sheet_tables, so they depend on reading to work. The formula test
 * builds its own package without relationships, because that search goes through the parts
 * directly.
 */
#include "core/office/edit/sheet/tables.h"

#include <gtest/gtest.h>

#include "core/office/edit/check/test_packages.h"

namespace tw::office::edit::sheet {
namespace {

using testing::make_package;
using testing::rels_xml;

// The columns differ in form on purpose: a self-closing tag, a start and end tag pair, and a name
// in single quotes. Writing back has to handle all three.
constexpr std::string_view kTablePart =
    "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"1\" "
    "name=\"T\" ref=\"A1:C10\"><tableColumns count=\"3\"><tableColumn id=\"1\" name=\"Name\"/>"
    "<tableColumn id=\"2\" name=\"Qty\"></tableColumn><tableColumn id=\"3\" name='Price'/>"
    "</tableColumns></table>";

// The target is relative to xl/worksheets, so "../tables/table1.xml" resolves to the part stored
// below.
EditPackage package_with_table(std::string table) {
  return make_package({{"xl/worksheets/sheet1.xml", "<worksheet/>"},
                       {"xl/worksheets/_rels/sheet1.xml.rels",
                        rels_xml({{"rId1", "table", "../tables/table1.xml", ""}})},
                       {"xl/tables/table1.xml", std::move(table)}});
}

// D5 is row 5, column 4, and serves as both corners. The unreadable ref drops the whole table, so
// the numbers in that case are not compared.
TEST(TableHeaders, ReadsTheTablesOfAWorksheet) {
  struct TableCase {
    std::string table;
    bool kept, header;
    std::uint32_t row, first, last;
  };
  const std::vector<TableCase> cases = {
      {std::string(kTablePart), true, true, 1, 1, 3},
      {"<table ref=\"D5\" headerRowCount=\"0\"/>", true, false, 5, 4, 4},
      {"<table ref=\"D5\" headerRowCount=\"2\"/>", true, true, 5, 4, 4},
      {"<table ref=\"nonsense\"/>", false, true, 0, 0, 0},
  };
  for (const TableCase& c : cases) {
    const auto tables = read_sheet_tables(package_with_table(c.table), "xl/worksheets/sheet1.xml");
    ASSERT_EQ(tables.size(), c.kept ? 1u : 0u) << c.table;
    if (!c.kept) continue;
    EXPECT_EQ(tables[0].part, "xl/tables/table1.xml");
    EXPECT_EQ(tables[0].header, c.header) << c.table;
    EXPECT_EQ(tables[0].first_row, c.row);
    EXPECT_EQ(tables[0].first_column, c.first);
    EXPECT_EQ(tables[0].last_column, c.last);
  }
}

TEST(TableHeaders, RenamesAreCheckedAgainstTheOtherNames) {
  // A successful rename changes the table, so each case reads a new one; otherwise earlier names
  // would affect the duplicate check.
  const auto fresh = [] {
    return read_sheet_tables(package_with_table(std::string(kTablePart)),
                             "xl/worksheets/sheet1.xml")[0];
  };
  // "Qty" in column 2 and "name" in column 1 match the column's own name, which is no duplicate.
  // The apostrophe before Price 2 is dropped.
  const std::pair<std::uint32_t, std::string> allowed[] = {
      {2, "Amount"}, {2, "Qty"}, {3, "'Price 2"}, {1, "name"}};
  for (const auto& [col, input] : allowed) {
    SheetTable t = fresh();
    const auto name = rename_table_column(t, col, input);
    ASSERT_TRUE(name.has_value()) << input;
    EXPECT_EQ(*name, input.front() == '\'' ? input.substr(1) : input);
    // The table starts in column 1, so sheet column `col` is entry col - 1.
    EXPECT_EQ(t.columns[col - 1], *name);
  }
  // "qty" clashes with column 2 despite its case, and a lone apostrophe leaves an empty name once
  // it is removed.
  const std::pair<std::uint32_t, std::string> refused[] = {{3, "qty"},  {1, "'"},    {1, "  "},
                                                           {1, "a\nb"}, {1, "a\rb"}, {1, ""}};
  for (const auto& [col, input] : refused) {
    SheetTable t = fresh();
    const auto name = rename_table_column(t, col, input);
    ASSERT_FALSE(name.has_value()) << input;
    EXPECT_EQ(name.error().message, kBadColumnNameText);
    EXPECT_FALSE(t.renamed);
  }
}

TEST(TableHeaders, WritesEveryColumnNameBack) {
  SheetTable t =
      read_sheet_tables(package_with_table(std::string(kTablePart)), "xl/worksheets/sheet1.xml")[0];
  ASSERT_TRUE(rename_table_column(t, 2, "A&B").has_value());
  const auto out = write_table_names(kTablePart, t);
  ASSERT_TRUE(out.has_value());
  // The ampersand is escaped, the second column keeps its separate end tag, and the untouched
  // third name now has double quotes because each tag is rebuilt.
  EXPECT_NE(out->find("<tableColumn id=\"1\" name=\"Name\"/><tableColumn id=\"2\" "
                      "name=\"A&amp;B\"></tableColumn><tableColumn id=\"3\" name=\"Price\"/>"),
            std::string::npos)
      << *out;
  // The end tag does not match the open tableColumn, so the reader fails and the error is passed
  // on.
  EXPECT_FALSE(write_table_names("<table><tableColumn></table>", t).has_value());
}

TEST(TableHeaders, FindsColumnsThatFormulasName) {
  // One part per kind of hit: Qty in a cell formula, Unit Price inside a nested reference of a
  // calculated column, and Note after an @ in a defined name. The shared string has brackets but
  // is no formula, so Text must not be found.
  const EditPackage package = make_package(
      {{"xl/worksheets/sheet1.xml",
        "<worksheet><sheetData><row r=\"1\"><c r=\"E1\"><f>SUM(T[Qty])</f></c></row></sheetData>"
        "</worksheet>"},
       {"xl/tables/table1.xml",
        "<table><tableColumns><tableColumn name=\"Total\"><calculatedColumnFormula>"
        "T[[#This Row],[Unit Price]]*2</calculatedColumnFormula></tableColumn></tableColumns>"
        "</table>"},
       {"xl/workbook.xml",
        "<workbook><definedNames><definedName name=\"x\">T[@Note]</definedName></definedNames>"
        "</workbook>"},
       {"xl/sharedStrings.xml", "<sst><si><t>[Text]</t></si></sst>"}});
  for (const char* name : {"Qty", "qty", "Unit Price", "Note"})
    EXPECT_TRUE(column_named_by_formulas(package, name)) << name;
  // Total appears as a column's name attribute, and attributes are not searched; Name appears in
  // no formula.
  for (const char* name : {"Text", "Name", "Total"})
    EXPECT_FALSE(column_named_by_formulas(package, name)) << name;
}

}  // namespace
}  // namespace tw::office::edit::sheet
