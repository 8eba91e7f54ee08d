// Table styles: the built-in description, workbook styles from differential formats, the
// per-cell formats of a table's elements, the regions read from a package's table and pivot
// parts, and the grid's cells under them.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/fs/positioned.h"
#include "core/office/sheet/table_styles.h"
#include "core/package/zip_testing.h"

namespace tw::office::sheet {
namespace {

// One default palette for all tests. It is static because callers and resolvers take references
// and views into it.
const Stylesheet& plain() {
  static const Stylesheet s = read_stylesheet(nullptr, read_theme_colors(nullptr));
  return s;
}

// The colour a `color` element with these attributes has over the default palette.
Argb theme(std::string_view index, std::string_view tint = "0") {
  // The result is dereferenced unchecked, so the index has to be one of the twelve slots, 0 to 11;
  // 12 resolves to nothing, as a case below shows.
  const std::array<std::pair<std::string_view, std::string_view>, 2> attrs = {
      {{"theme", index}, {"tint", tint}}};
  return *color_from_attrs(plain().theme_colors, attrs);
}

std::shared_ptr<const xml::XmlTree> tree(const std::string& text) {
  auto t = xml::xml_parse_tree(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : nullptr;
}

TEST(BuiltinTableStyles, CarriesTheSixtyStylesByExactName) {
  const json& all = builtin_table_styles();
  // The same address on both calls shows that the text is parsed once and shared.
  EXPECT_EQ(&all, &builtin_table_styles());
  // 21 light, 28 medium and 11 dark styles make 60; with each of those names found below, no other
  // name can be in the object.
  ASSERT_EQ(all.size(), 60u);
  for (const auto& [family, count] : {std::pair{"Light", 21}, {"Medium", 28}, {"Dark", 11}})
    for (int n = 1; n <= count; ++n)
      EXPECT_TRUE(all.contains("TableStyle" + std::string(family) + std::to_string(n))) << n;

  const auto medium2 = resolve_table_style("TableStyleMedium2", nullptr, plain());
  ASSERT_TRUE(medium2);
  const TableStyleElement& header = medium2->at("headerRow");
  EXPECT_EQ(header.fill, theme("4"));
  EXPECT_EQ(header.font_color, theme("0"));
  EXPECT_TRUE(header.bold);
  const TableStyleElement& whole = medium2->at("wholeTable");
  ASSERT_TRUE(whole.inside_h);
  EXPECT_EQ(*whole.inside_h, (BorderSide{"solid", 1, theme("4", "0.4")}));
  // No inside vertical side: SidesComeFromTheCellsPlaceInEachArea depends on it when it expects a
  // middle cell without left and right sides.
  EXPECT_FALSE(whole.inside_v);
  EXPECT_EQ(medium2->at("firstRowStripe").fill, theme("4", "0.8"));
  EXPECT_EQ(medium2->at("firstRowStripe").band_size, 1u);
  EXPECT_EQ(*medium2->at("totalRow").top, (BorderSide{"double", 3, theme("4")}));

  // Medium2 uses theme slot 4 and Medium7 slot 9: five styles on, five slots on, with the same
  // tints.
  const auto medium7 = resolve_table_style("TableStyleMedium7", nullptr, plain());
  ASSERT_TRUE(medium7);
  EXPECT_EQ(medium7->at("headerRow").fill, theme("9"));
  EXPECT_EQ(*medium7->at("wholeTable").inside_h, (BorderSide{"solid", 1, theme("9", "0.4")}));
  EXPECT_EQ(medium7->at("firstRowStripe").fill, theme("9", "0.8"));

  const auto dark10 = resolve_table_style("TableStyleDark10", nullptr, plain());
  ASSERT_TRUE(dark10);
  EXPECT_EQ(dark10->at("wholeTable").fill, theme("6", "0.8"));
  EXPECT_EQ(dark10->at("headerRow").fill, theme("7"));

  EXPECT_FALSE(resolve_table_style("tablestylemedium2", nullptr, plain()));
  EXPECT_FALSE(resolve_table_style("TableStyleMedium29", nullptr, plain()));
}

TEST(BuiltinTableStyles, ColoursOfTheDescription) {
  // A theme index that is a whole number of 0 or more decides alone: 12 lies past the palette and
  // gives nothing. An index of -1 is passed over, so the rgb beside it answers, while "4" as a
  // string has no rgb to fall back on. A tint that is not a number counts as 0, and the alpha of
  // 80123456 is replaced by FF.
  const struct {
    const char* value;
    std::optional<Argb> color;
  } cases[] = {
      {R"({"t":4,"n":0.4})", theme("4", "0.4")},
      {R"({"t":4})", theme("4")},
      {R"({"t":1,"n":"x"})", theme("1")},
      {R"({"t":12})", std::nullopt},
      {R"({"t":-1,"rgb":"00FF00"})", 0xFF00FF00},
      {R"({"t":"4"})", std::nullopt},
      {R"({"rgb":"FF0000"})", 0xFFFF0000},
      {R"({"rgb":"80123456"})", 0xFF123456},
      {R"({"rgb":5})", std::nullopt},
      {R"({"rgb":"zz"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([4])", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(style_json_color(plain().theme_colors, *parse_json(c.value)), c.color) << c.value;

  const ColorResolver resolve = [](const xml::XmlNode& n) {
    return color_from_attrs(plain().theme_colors, std::span<const xml::XmlAttr>(n.attributes));
  };
  // The tint passes through text on its way to the resolver; these two check that 0.4 and -0.25
  // keep their digits and sign there.
  EXPECT_EQ(theme_tint_color(5, 0.4, resolve), theme("5", "0.4"));
  EXPECT_EQ(theme_tint_color(5, -0.25, resolve), theme("5", "-0.25"));
}

// Distinct fills per element, so a cell's fill names the element that won.
TableStyle tracer() {
  // The fills are plain small numbers, not visible colours, since table_style_cell only passes
  // them on. lastHeaderCell and firstTotalCell are left out, so those corners show what the row
  // underneath gives.
  TableStyle s;
  const std::pair<const char*, Argb> fills[] = {
      {"wholeTable", 1},      {"headerRow", 2},          {"totalRow", 3},
      {"firstColumn", 4},     {"lastColumn", 5},         {"firstRowStripe", 6},
      {"secondRowStripe", 7}, {"firstColumnStripe", 8},  {"secondColumnStripe", 9},
      {"firstHeaderCell", 10}, {"lastTotalCell", 11},    {"firstRowSubheading", 12}};
  for (const auto& [name, fill] : fills) s[name].fill = fill;
  s["headerRow"].bold = true;
  return s;
}

// B2:E8: header row 2, data rows 3 to 7, total row 8.
TableStyleRegion region(TableStyle style = tracer()) {
  // header_rows keeps its default of 1 and the flags stay off, so each test switches on just what
  // it looks at. Columns count from 0: B is 1 and E is 4.
  TableStyleRegion r;
  r.style = std::move(style);
  r.first_row = 2;
  r.last_row = 8;
  r.first_col = 1;
  r.last_col = 4;
  r.total_rows = 1;
  return r;
}

std::optional<Argb> fill_at(const TableStyleRegion& r, std::uint64_t row, std::uint64_t col) {
  // Nothing comes back both when no region holds the cell and when the region gives it no fill;
  // tests that must tell these apart call table_style_cell themselves.
  const auto s = table_style_cell({r}, row, col);
  return s ? s->fill : std::nullopt;
}

TEST(TableStyleCell, ElementsApplyInOrderOverTheirAreas) {
  TableStyleRegion plain_flags = region();
  TableStyleRegion rows = region();
  rows.show_row_stripes = true;
  TableStyleRegion both = rows;
  both.show_column_stripes = true;
  TableStyleRegion columns = region();
  columns.show_column_stripes = true;
  TableStyleRegion edges = region();
  edges.show_first_column = edges.show_last_column = true;
  TableStyleRegion edges_without_cells = edges;
  // Without its corner element the cell B2 shows what lies beneath: the header row, applied after
  // the first column.
  edges_without_cells.style.erase("firstHeaderCell");

  // Rows count stripes from the first data row, 3: row 7 gives (7 - 3) % 2 = 0 and takes the first
  // stripe again. The corner cases run through several elements. At row 2, column 1 the fill goes
  // from 1 to 4 to 2 to 10; at row 8, column 4 from 1 to 5 to 3 to 11.
  const struct {
    const TableStyleRegion* region;
    std::uint64_t row, col;
    std::optional<Argb> fill;
    const char* why;
  } cases[] = {
      {&plain_flags, 1, 1, std::nullopt, "above the table"},
      {&plain_flags, 5, 5, std::nullopt, "right of the table"},
      {&plain_flags, 5, 2, 1, "a data cell without stripes"},
      {&plain_flags, 2, 2, 2, "the header row"},
      {&plain_flags, 8, 2, 3, "the total row"},
      {&rows, 3, 2, 6, "the first data row takes the first stripe"},
      {&rows, 4, 2, 7, "the next one the second"},
      {&rows, 7, 2, 6, "the last data row"},
      {&rows, 2, 2, 2, "stripes leave the header row"},
      {&rows, 8, 2, 3, "and the total row"},
      {&columns, 3, 1, 8, "the first column stripe"},
      {&columns, 3, 2, 9, "the second"},
      {&both, 3, 2, 6, "row stripes over column stripes"},
      {&edges, 5, 1, 4, "the first column"},
      {&edges, 5, 4, 5, "the last column"},
      {&edges, 2, 1, 10, "first column, header row, then the first header cell"},
      {&edges_without_cells, 2, 1, 2, "the header fill over the first column"},
      {&edges, 8, 4, 11, "the last total cell"},
      {&edges, 8, 1, 3, "no first total cell: the total row"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fill_at(*c.region, c.row, c.col), c.fill) << c.why;

  const auto header = table_style_cell({plain_flags}, 2, 3);
  EXPECT_TRUE(header->bold);
  EXPECT_FALSE(table_style_cell({plain_flags}, 3, 3)->bold);
}

TEST(TableStyleCell, BandsHeadersTotalsAndOverlaps) {
  // A first row stripe of three rows and no second stripe: three rows banded, one not.
  TableStyle banded;
  // wholeTable is missing too, so a row outside the stripe has no fill at all and shows up as off.
  banded["firstRowStripe"].fill = 6;
  banded["firstRowStripe"].band_size = 3;
  TableStyleRegion r = region(banded);
  // Without a total row the data runs from 3 to 12, ten rows in a cycle of four: the three banded
  // ones and the one row an absent second stripe still takes.
  r.total_rows = 0;
  r.last_row = 12;
  r.show_row_stripes = true;
  std::vector<std::optional<Argb>> seen;
  for (std::uint64_t row = 3; row <= 12; ++row) seen.push_back(fill_at(r, row, 2));
  const std::optional<Argb> on = 6, off;
  // Row 6 is the fourth in the cycle and plain. The last band starts at 11 and is cut off by the
  // table's end after two rows.
  EXPECT_EQ(seen, (std::vector{on, on, on, off, on, on, on, off, on, on}));

  // No header and one total row over a one-row range: that row is the total row.
  TableStyleRegion one = region();
  one.header_rows = 0;
  // h is 5 and t is 5 - 1 = 4, so the row fails the data test h <= row <= t and passes row > t.
  one.first_row = one.last_row = 5;
  EXPECT_EQ(fill_at(one, 5, 2), 3u);

  // Overlapping regions: the first decides, even when it gives nothing.
  TableStyleRegion empty = region(TableStyle{});
  // The second region covers everything the first does and also row 1, which becomes its header
  // row. Row 3 lies in both regions, row 1 only in the second.
  TableStyleRegion second = region();
  second.first_row = 1;
  const auto cell = table_style_cell({empty, second}, 3, 2);
  // A value without a fill, not an absent value: the first region was found and had no elements.
  ASSERT_TRUE(cell);
  EXPECT_FALSE(cell->fill);
  EXPECT_EQ(table_style_cell({empty, second}, 1, 2)->fill, 2u);

  // Pivot rows marked as totals or subheadings take those elements.
  TableStyleRegion pivot = region();
  pivot.total_rows = 0;
  // Rows 4 and 6 are ordinary data rows to the header and total arithmetic; the marks alone give
  // them these elements, over the whole table's fill. Row 5 has no mark and keeps that fill.
  pivot.special_rows = {{4, SpecialRow::Subheading}, {6, SpecialRow::Total}};
  EXPECT_EQ(fill_at(pivot, 4, 3), 12u);
  EXPECT_EQ(fill_at(pivot, 6, 3), 3u);
  EXPECT_EQ(fill_at(pivot, 5, 3), 1u);
}

TEST(TableStyleCell, SidesComeFromTheCellsPlaceInEachArea) {
  const auto medium2 = *resolve_table_style("TableStyleMedium2", nullptr, plain());
  // Rows 2 and 8 and columns 1 and 4 are the outer edges of this region, so row 5, column 2 lies
  // inside on all four sides.
  TableStyleRegion r = region(medium2);
  r.show_row_stripes = true;
  const BorderSide inside{"solid", 1, theme("4", "0.4")};
  // A data cell in the middle: top and bottom from the inside horizontal side, no sides left
  // and right (the style has no inside vertical side).
  const auto middle = table_style_cell({r}, 5, 2);
  EXPECT_EQ(middle->top, inside);
  EXPECT_EQ(middle->bottom, inside);
  EXPECT_FALSE(middle->left);
  EXPECT_FALSE(middle->right);
  EXPECT_EQ(middle->left, std::nullopt);
  // The outer edge: the table's left side.
  EXPECT_EQ(table_style_cell({r}, 5, 1)->left, inside);
  // The total row's double top rule replaces the whole table's side.
  EXPECT_EQ(table_style_cell({r}, 8, 2)->top, (BorderSide{"double", 3, theme("4")}));

  // The cell's own side wins; a missing own side takes the table's.
  StyleBorder own;
  // Only the left side is set, so one cell shows both outcomes: the red dashed left stays and the
  // top is filled in. Without a table the missing top stays missing.
  own.left = BorderSide{"dashed", 2, 0xFFFF0000};
  const StyleBorder shown = combine_cell_borders(own, table_style_cell({r}, 5, 1));
  EXPECT_EQ(shown.left, own.left);
  EXPECT_EQ(shown.top, inside);
  EXPECT_EQ(combine_cell_borders(own, std::nullopt).top, std::nullopt);
}

// A styles part with these differential formats and table styles.
std::shared_ptr<const xml::XmlTree> styles_part(const std::string& dxfs, const std::string& table_styles) {
  return tree("<styleSheet><dxfs>" + dxfs + "</dxfs><tableStyles>" + table_styles +
              "</tableStyles></styleSheet>");
}

TEST(WorkbookTableStyles, FromDifferentialFormats) {
  // Three formats make 0, 1 and 2 the valid ids. Ids 3 and 9 point past the list, "x" is no number
  // and one element has no type; each of these is dropped without upsetting the rest.
  const auto part = styles_part(
      // 0: background over foreground, bold, every side (start for left, horizontal inside).
      R"(<dxf><font><b/><color rgb="FF112233"/></font>)"
      R"(<fill><patternFill><fgColor rgb="FF00FF00"/><bgColor rgb="FF0000FF"/></patternFill></fill>)"
      R"(<border><start style="thin"><color rgb="FFFF0000"/></start><end style="medium"/>)"
      R"(<top style="double"/><bottom style="dotted"/><horizontal style="thick"/><vertical style="hair"/></border></dxf>)"
      // 1: a pattern of none; bold switched off.
      R"(<dxf><font><b val="0"/></font><fill><patternFill patternType="none"><bgColor rgb="FF0000FF"/></patternFill></fill></dxf>)"
      // 2: the foreground when there is no background.
      R"(<dxf><fill><patternFill patternType="solid"><fgColor theme="5"/></patternFill></fill></dxf>)",
      R"(<tableStyle name="Mine"><tableStyleElement type="wholeTable" dxfId="0"/>)"
      R"(<tableStyleElement type="headerRow" dxfId="1"/>)"
      R"(<tableStyleElement type="firstRowStripe" dxfId="2" size="3"/>)"
      R"(<tableStyleElement type="secondRowStripe" dxfId="2" size="12"/>)"
      R"(<tableStyleElement type="firstColumnStripe" dxfId="2" size="0"/>)"
      R"(<tableStyleElement type="lastColumn" dxfId="3"/>)"
      R"(<tableStyleElement type="firstColumn" dxfId="x"/>)"
      R"(<tableStyleElement dxfId="0"/>)"
      R"(<tableStyleElement type="totalRow" dxfId="0"/><tableStyleElement type="totalRow" dxfId="2"/></tableStyle>)"
      // A workbook style named as a built-in one replaces it, even with nothing usable.
      R"(<tableStyle name="TableStyleMedium2"><tableStyleElement type="wholeTable" dxfId="9"/></tableStyle>)");
  const auto mine = resolve_table_style("Mine", &part->root(), plain());
  ASSERT_TRUE(mine);
  const TableStyleElement& whole = mine->at("wholeTable");
  EXPECT_EQ(whole.fill, 0xFF0000FFu);
  EXPECT_EQ(whole.font_color, 0xFF112233u);
  EXPECT_TRUE(whole.bold);
  // Line names turn into a drawn style and a width: thin is solid 1, medium solid 2, thick solid
  // 3, double 3, and dotted and hair are both dotted 1. A side without a colour element is black.
  EXPECT_EQ(whole.left, (BorderSide{"solid", 1, 0xFFFF0000}));
  EXPECT_EQ(whole.right, (BorderSide{"solid", 2, 0xFF000000}));
  EXPECT_EQ(whole.top, (BorderSide{"double", 3, 0xFF000000}));
  EXPECT_EQ(whole.bottom, (BorderSide{"dotted", 1, 0xFF000000}));
  EXPECT_EQ(whole.inside_h, (BorderSide{"solid", 3, 0xFF000000}));
  EXPECT_EQ(whole.inside_v, (BorderSide{"dotted", 1, 0xFF000000}));
  EXPECT_FALSE(mine->at("headerRow").fill);
  EXPECT_FALSE(mine->at("headerRow").bold);
  EXPECT_EQ(mine->at("firstRowStripe").fill, theme("5"));
  EXPECT_EQ(mine->at("firstRowStripe").band_size, 3u);
  // 12 is cut to the limit of 9; the 0 of the next one is raised to 1.
  EXPECT_EQ(mine->at("secondRowStripe").band_size, 9u);
  EXPECT_EQ(mine->at("firstColumnStripe").band_size, 1u);
  EXPECT_FALSE(mine->contains("lastColumn"));
  EXPECT_FALSE(mine->contains("firstColumn"));
  EXPECT_EQ(mine->at("totalRow").fill, theme("5"));
  // wholeTable, headerRow, three stripe elements and totalRow: the dropped elements left no empty
  // entries.
  EXPECT_EQ(mine->size(), 6u);

  const auto replaced = resolve_table_style("TableStyleMedium2", &part->root(), plain());
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->empty());
  // Other built-in names still come from the description.
  EXPECT_TRUE(resolve_table_style("TableStyleMedium3", &part->root(), plain()));
}

TEST(WorkbookTableStyles, BoundsOnFormatsAndElements) {
  std::string dxfs;
  for (int i = 0; i < 4001; ++i) dxfs += "<dxf><fill><patternFill><bgColor rgb=\"FF000001\"/></patternFill></fill></dxf>";
  std::string elements;
  for (int i = 0; i < 64; ++i) elements += "<tableStyleElement type=\"e" + std::to_string(i) + "\" dxfId=\"0\"/>";
  // The 65th element, one past kMaxTableStyleElements. Its type is unlike the others, so its
  // absence can be seen in the map.
  elements += "<tableStyleElement type=\"late\" dxfId=\"0\"/>";
  const auto part = styles_part(dxfs, "<tableStyle name=\"Many\">" + elements +
                                          "</tableStyle><tableStyle name=\"Far\">"
                                          "<tableStyleElement type=\"a\" dxfId=\"3999\"/>"
                                          "<tableStyleElement type=\"b\" dxfId=\"4000\"/></tableStyle>");
  const auto many = resolve_table_style("Many", &part->root(), plain());
  EXPECT_EQ(many->size(), 64u);
  EXPECT_FALSE(many->contains("late"));
  // The two ids sit on either side of the limit: 3999 is the last kept format.
  const auto far = resolve_table_style("Far", &part->root(), plain());
  EXPECT_TRUE(far->contains("a"));
  EXPECT_FALSE(far->contains("b"));
}

// A workbook package with one sheet, its tables and pivot tables, and a styles part.
struct Book {
  std::string sheet_data;
  std::string styles;
  // Relationships are written in this order, so a test can set it against the order of the names.
  std::vector<std::pair<std::string, std::string>> tables;  // part name in xl/tables/, its XML
  std::vector<std::string> pivots;                           // XML of each pivot part
  std::vector<package::testing::Member> extra;
};

// Ids run from rId1 in list order, and type is only the last part of the relationship type.
// Targets go in unescaped, so they have to be plain names.
std::string rels_xml(const std::vector<std::pair<std::string, std::string>>& rels) {
  std::string out =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int n = 1;
  for (const auto& [type, target] : rels)
    out += "<Relationship Id=\"rId" + std::to_string(n++) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           type + "\" Target=\"" + target + "\"/>";
  return out + "</Relationships>";
}

// Lays the parts out as a reader finds them: the root relationships lead to the workbook, its
// relationships to the sheet and the styles, and the sheet's own to its tables and pivot tables.
// The workbook names its sheet by rId1, so the worksheet has to stay first in the workbook's list.
std::string make_book(const Book& book) {
  constexpr std::string_view ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  std::vector<package::testing::Member> members = {
      {"[Content_Types].xml",
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>)"},
      {"_rels/.rels", rels_xml({{"officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml",
       "<workbook " + std::string(ns) +
           R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       rels_xml({{"worksheet", "worksheets/sheet1.xml"}, {"styles", "styles.xml"}})},
      {"xl/styles.xml", "<styleSheet " + std::string(ns) + ">" + book.styles + "</styleSheet>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet " + std::string(ns) + "><sheetData>" + book.sheet_data + "</sheetData></worksheet>"},
  };
  std::vector<std::pair<std::string, std::string>> sheet_rels;
  for (const auto& [name, text] : book.tables) {
    // Targets are relative to the folder of the sheet part, xl/worksheets, hence the step up.
    sheet_rels.emplace_back("table", "../tables/" + name);
    members.push_back({"xl/tables/" + name, text});
  }
  for (std::size_t i = 0; i < book.pivots.size(); ++i) {
    const std::string name = "pivotTable" + std::to_string(i + 1) + ".xml";
    sheet_rels.emplace_back("pivotTable", "../pivotTables/" + name);
    members.push_back({"xl/pivotTables/" + name, book.pivots[i]});
  }
  members.push_back({"xl/worksheets/_rels/sheet1.xml.rels", rels_xml(sheet_rels)});
  members.insert(members.end(), book.extra.begin(), book.extra.end());
  return package::testing::make_zip(members);
}

std::string table_xml(std::string_view attrs, std::string_view info) {
  return "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" " +
         std::string(attrs) + "><tableStyleInfo " + std::string(info) + "/></table>";
}

struct Opened {
  // Held by pointer so that the text keeps its address when Opened is moved, and declared before
  // the package so that it is destroyed after it.
  std::shared_ptr<std::string> bytes;
  std::shared_ptr<OoxmlPackage> package;
  std::shared_ptr<const xml::XmlTree> styles;
  Stylesheet stylesheet;
};

Opened open_book(const Book& book) {
  Opened o;
  o.bytes = std::make_shared<std::string>(make_book(book));
  o.package = *OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(*o.bytes)));
  o.styles = o.package->package_xml("xl/styles.xml");
  o.stylesheet = read_stylesheet(o.styles ? &o.styles->root() : nullptr, read_theme_colors(nullptr));
  return o;
}

std::vector<TableStyleRegion> regions_of(const Book& book) {
  // o stays alive across the call, since the package and the root pointer belong to it.
  Opened o = open_book(book);
  return sheet_table_regions(*o.package, "xl/worksheets/sheet1.xml",
                             o.styles ? &o.styles->root() : nullptr, o.stylesheet);
}

TEST(SheetTableRegions, TablesReadFromTheirParts) {
  // Both 1 and on read as true for these flags; table2 adds true, and yes, which does not count.
  const std::string medium2 = R"(name="TableStyleMedium2" showRowStripes="1" showFirstColumn="on")";
  Book book;
  book.tables = {
      // Listed in byte order of the part names, whatever the relationship order.
      {"table2.xml", table_xml(R"(ref="D9:B4" headerRowCount="2" totalsRowCount="1")",
                               R"(name="TableStyleLight9" showLastColumn="true" showColumnStripes="yes")")},
      // Inside table2's range: its one cell takes only this table's format.
      {"table10.xml", table_xml(R"(ref="C5" headerRowCount="0")", medium2)},
      {"table1.xml", table_xml(R"(ref="A1:C3" headerRowCount="x" totalsRowCount="0")", medium2)},
      // Passed over: no ref, a ref that does not read, no style name, an unknown style.
      {"table3.xml", table_xml(R"(ref="AAAA1:B2")", medium2)},
      {"table4.xml", table_xml("", medium2)},
      {"table5.xml", table_xml(R"(ref="A1:B2")", R"(name="")")},
      {"table6.xml", table_xml(R"(ref="A1:B2")", R"(name="NoSuchStyle")")},
      {"table7.xml", "<table ref=\"A1:B2\"><tableStyleInfo name=\"TableStyleLight1\">"},
      {"table8.xml", "<table ref=\"A1:B2\"/>"},
  };
  const auto regions = regions_of(book);
  // Three of the nine parts are usable. In byte order they come as table1, table10, table2, since
  // 1 sorts before 2 and a dot before 0.
  ASSERT_EQ(regions.size(), 3u);
  const TableStyleRegion& a = regions[0];
  EXPECT_EQ(std::tie(a.first_row, a.first_col, a.last_row, a.last_col),
            std::make_tuple(1u, 0u, 3u, 2u));
  // headerRowCount="x" does not read and falls back to one header row.
  EXPECT_EQ(a.header_rows, 1u);
  EXPECT_EQ(a.total_rows, 0u);
  EXPECT_TRUE(a.show_row_stripes);
  EXPECT_TRUE(a.show_first_column);
  EXPECT_FALSE(a.show_last_column);
  EXPECT_TRUE(a.style.contains("headerRow"));
  const TableStyleRegion& h = regions[1];
  EXPECT_EQ(std::tie(h.first_row, h.first_col, h.last_row, h.last_col),
            std::make_tuple(5u, 2u, 5u, 2u));
  EXPECT_EQ(h.header_rows, 0u);
  // C5 lies in table10 and in table2; table10 comes first. With no header its one row is the first
  // data row, so it takes the first row stripe.
  EXPECT_EQ(table_style_cell(regions, 5, 2)->fill, theme("4", "0.8"));
  EXPECT_EQ(table_style_cell(regions, 6, 2)->fill, std::nullopt);
  const TableStyleRegion& b = regions[2];
  // D9:B4 names its corners backwards; the range is put in order as rows 4 to 9, columns 1 to 3.
  EXPECT_EQ(std::tie(b.first_row, b.first_col, b.last_row, b.last_col),
            std::make_tuple(4u, 1u, 9u, 3u));
  EXPECT_EQ(b.header_rows, 1u);  // two header rows count as one
  EXPECT_EQ(b.total_rows, 1u);
  EXPECT_TRUE(b.show_last_column);
  EXPECT_FALSE(b.show_column_stripes);
  // The second row of the range is a data row.
  EXPECT_EQ(table_style_cell(regions, 5, 1)->fill, std::nullopt);
  EXPECT_EQ(table_style_cell(regions, 4, 1)->fill, b.style.at("headerRow").fill);
}

TEST(SheetTableRegions, AtMostTwoHundredTableParts) {
  Book book;
  for (int i = 0; i < 201; ++i) {
    // Part names in byte order are table000 ... table200; each table is one cell of row i + 1.
    char name[32];
    // Padding with zeros makes byte order and number order the same.
    std::snprintf(name, sizeof name, "table%03d.xml", i);
    book.tables.emplace_back(name, table_xml("ref=\"A" + std::to_string(i + 1) + "\"",
                                             "name=\"TableStyleLight1\""));
  }
  const auto regions = regions_of(book);
  ASSERT_EQ(regions.size(), 200u);
  // table199.xml, on row 200, is the last one kept; table200.xml is cut.
  EXPECT_EQ(regions.back().first_row, 200u);
}

std::string pivot_xml(std::string_view location, std::string_view style, std::string_view rest) {
  return "<pivotTableDefinition xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<location " + std::string(location) + "/>" + std::string(rest) +
         "<pivotTableStyleInfo name=\"" + std::string(style) + "\"/></pivotTableDefinition>";
}

TEST(SheetTableRegions, PivotTablesInTheirOneDesign) {
  // With two row fields, an item at depth 0 is a heading above others and one at depth 1 is a
  // leaf. r gives the depth and counts as 0 when absent, so the five items are in turn a heading,
  // a leaf, a heading, a subtotal and the grand total.
  const std::string items = R"(<rowFields><field x="0"/><field x="1"/></rowFields>)"
                            R"(<rowItems><i><x/></i><i r="1"><x/></i><i r="0"/><i t="default"/><i t="grand"/></rowItems>)";
  Book book;
  book.tables = {{"table1.xml", table_xml(R"(ref="A20:B21")", R"(name="TableStyleLight1")")}};
  // The first two and the last give regions; PivotStyleMedium9, PivotStyleLight29 and MyPivotStyle
  // have no design here and are passed over.
  book.pivots = {
      pivot_xml(R"(ref="A3:C10" firstDataRow="2")", "PivotStyleLight16", items),
      pivot_xml(R"(ref="E3:F10")", "PivotStyleLight22",
                R"(<rowFields><field x="0"/></rowFields><rowItems><i/><i t="grand"/></rowItems>)"),
      pivot_xml(R"(ref="H3:I10")", "PivotStyleMedium9", ""),
      pivot_xml(R"(ref="H3:I10")", "PivotStyleLight29", ""),
      pivot_xml(R"(ref="H3:I10")", "MyPivotStyle", ""),
      pivot_xml(R"(ref="H3" firstDataRow="0")", "PivotStyleLight1", ""),
  };
  const auto regions = regions_of(book);
  ASSERT_EQ(regions.size(), 4u);
  EXPECT_EQ(regions[0].first_row, 20u);  // tables first

  const TableStyleRegion& p = regions[1];
  // firstDataRow is 2, yet the header counts as one row, since header_rows is 0 or 1.
  EXPECT_EQ(p.header_rows, 1u);
  EXPECT_EQ(p.total_rows, 0u);
  // PivotStyleLight16: accent1 (theme 4).
  EXPECT_EQ(p.style.at("headerRow").fill, theme("4", "0.8"));
  EXPECT_EQ(p.style.at("headerRow").bottom, (BorderSide{"solid", 1, theme("4", "0.4")}));
  EXPECT_TRUE(p.style.at("headerRow").bold);
  EXPECT_EQ(p.style.at("totalRow").top, (BorderSide{"solid", 1, theme("4", "0.4")}));
  EXPECT_EQ(p.style.at("firstRowSubheading").top, p.style.at("totalRow").top);
  // Items from row 3 + 2: 5 and 7 are subheadings, 9 the grand total.
  const std::map<std::uint64_t, SpecialRow> marks = {
      {5, SpecialRow::Subheading}, {7, SpecialRow::Subheading}, {9, SpecialRow::Total}};
  // Rows 6 and 8, the leaf and the subtotal, are left unmarked.
  EXPECT_EQ(p.special_rows, marks);

  const TableStyleRegion& q = regions[2];
  EXPECT_EQ(q.style.at("headerRow").fill, theme("1", "0.8"));  // PivotStyleLight22: dk1
  // One row field: no subheadings; the grand total at row 3 + 1 + 1.
  EXPECT_EQ(q.special_rows, (std::map<std::uint64_t, SpecialRow>{{5, SpecialRow::Total}}));

  // firstDataRow="0" means the data starts on the range's own first row, leaving no header.
  EXPECT_EQ(regions[3].header_rows, 0u);
}

TEST(SheetTableRegions, TheGridDrawsTablesUnderTheCellsOwnFormats) {
  Book book;
  // Font 0 in theme colour 1 (as spreadsheets write it), font 1 red; fill 2 yellow; border 1 a
  // dashed left side. Formats: 0 plain, 1 yellow fill, 2 red font, 3 own left border.
  book.styles =
      R"(<fonts><font><sz val="11"/><color theme="1"/><name val="Calibri"/></font>)"
      R"(<font><sz val="11"/><color rgb="FFFF0000"/><name val="Calibri"/></font></fonts>)"
      R"(<fills><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)"
      R"(<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/></patternFill></fill></fills>)"
      R"(<borders><border/><border><left style="dashed"><color rgb="FF00FF00"/></left></border></borders>)"
      R"(<cellXfs><xf/><xf fillId="2"/><xf fontId="1"/><xf borderId="1"/></cellXfs>)";
  book.sheet_data =
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Name</t></is></c><c r="B1" t="inlineStr"><is><t>Value</t></is></c></row>)"
      R"(<row r="2"><c r="A2" s="1" t="inlineStr"><is><t>own fill</t></is></c><c r="B2" s="2"><v>1</v></c></row>)"
      R"(<row r="3"><c r="A3" s="3" t="inlineStr"><is><t>own border</t></is></c><c r="B3"><v>2</v></c></row>)";
  book.tables = {{"table1.xml", table_xml(R"(ref="A1:B3")", R"(name="TableStyleMedium2" showRowStripes="1")")}};
  Opened o = open_book(book);
  const auto html = sheet_to_html_package(*o.package, 0);
  ASSERT_TRUE(html);
  const std::string& h = html->html;
  // Finds the text right before a closing td and steps back to the last "<td" before it, so the
  // result holds that cell's style. A leading ">" in the argument pins the whole content: ">1" is
  // not met by a text that merely ends in 1. Text that is not found gives an empty string, which
  // the failed checks then print.
  const auto cell = [&](std::string_view text) {
    const auto end = h.find(std::string(text) + "</td>");
    const auto start = h.rfind("<td", end);
    return end == h.npos ? std::string() : h.substr(start, end - start);
  };
  // The page writes six-digit colours, so the alpha is masked off.
  const auto hex = [](Argb c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", c & 0xFFFFFF);
    return std::string(buf);
  };
  const std::string accent = hex(theme("4")), stripe = hex(theme("4", "0.8")),
                    white = hex(theme("0")), rule = hex(theme("4", "0.4"));
  // The header: bold, white text on the accent.
  EXPECT_NE(cell("Name").find("font-weight:700;color:" + white + ";background-color:" + accent + ";"),
            std::string::npos) << cell("Name");
  // The cell's own fill wins over the stripe; the table's text colour shows over the grid font's.
  EXPECT_NE(cell("own fill").find("background-color:#ffff00;"), std::string::npos) << cell("own fill");
  EXPECT_EQ(cell("own fill").find(stripe), std::string::npos);
  // A font colour of the cell's own wins over the table's.
  EXPECT_NE(cell(">1").find("color:#ff0000;background-color:" + stripe), std::string::npos) << cell(">1");
  // The cell's own left side wins; the others come from the table.
  EXPECT_NE(cell("own border").find("border-left:1px dashed #00ff00;"), std::string::npos) << cell("own border");
  EXPECT_NE(cell("own border").find("border-top:1px solid " + rule + ";"), std::string::npos);
  // Row 3 is the second data row: no stripe there.
  EXPECT_EQ(cell(">2").find("background-color"), std::string::npos) << cell(">2");
}

}  // namespace
}  // namespace tw::office::sheet
