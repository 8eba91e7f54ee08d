/*
 * Checks the grid by parsing small worksheet fragments, rendering them and comparing the HTML text
 * and drawing positions with hand-computed values. Helpers wrap a fragment in its root element,
 * parse it, and render it or split the result into its td elements. The tests cover the used range
 * and its limits, hidden rows and columns, merges, frozen panes, grid lines, drawings, cell
 * formats, text overflow and rich strings. Many expectations compare exact markup, so a change in
 * the order of CSS declarations breaks them.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/office/sheet/sheet.h"

namespace tw::office::sheet {
namespace {

// The body holds only the children of styleSheet. The parsed tree stays alive until
// read_stylesheet has returned.
Stylesheet grid_styles(const std::string& body) {
  auto tree = xml::xml_parse_tree("<styleSheet>" + body + "</styleSheet>");
  EXPECT_TRUE(tree);
  return read_stylesheet(&(*tree)->root(), read_theme_colors(nullptr));
}

const Stylesheet& plain_styles() {
  // One shared instance with no formats at all, so tests using it run on the grid's default font.
  static const Stylesheet s = grid_styles("");
  return s;
}

// A failed parse fails the test with the body shown and yields an empty sheet, so the caller can
// carry on.
ParsedSheet grid_parse(const std::string& body, const Stylesheet& styles = plain_styles(),
                  const std::vector<std::string>& shared = {}) {
  auto parsed = sheet_parse(
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + body +
          "</worksheet>",
      shared, styles, false);
  EXPECT_TRUE(parsed) << body;
  return parsed ? std::move(*parsed) : ParsedSheet{};
}

std::string grid_html(const std::string& body, const Stylesheet& styles = plain_styles()) {
  return sheet_grid_html(grid_parse(body, styles), styles, {}).html;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Advances by one character, so overlapping matches would count as well.
  for (auto at = text.find(what); at != text.npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The td elements of the grid, in order.
std::vector<std::string> grid_cells(const std::string& html) {
  std::vector<std::string> out;
  // The match is non-greedy so that each td ends at its own closing tag. Hidden columns and
  // covered cells have no td, so an index counts drawn cells, row by row.
  static const std::regex td("<td[^>]*>.*?</td>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), td); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

TEST(SheetGrid, UsedRangeAndLimits) {
  // An empty sheet still shows one row and one column.
  const std::string empty = grid_html("<sheetData/>");
  EXPECT_EQ(count_of(empty, "<th scope=\"col\">"), 1u);
  EXPECT_EQ(count_of(empty, "<th scope=\"row\">"), 1u);
  // 8.71 characters of 7 pixels, plus 5: 66 pixels.
  EXPECT_NE(empty.find("<col style=\"width:32px\"/><col style=\"width:66px\"/>"), empty.npos);

  // Row 5000 lies past the row limit: the output stops at the limit and is marked truncated. The
  // number column is 8 * 4 + 14 = 46 px wide for a four-digit count.
  const GridHtml far = sheet_grid_html(grid_parse(R"(<sheetData><row r="5000"><c><v>1</v></c></row></sheetData>)"),
                                       plain_styles(), {});
  EXPECT_TRUE(far.truncated);
  EXPECT_EQ(count_of(far.html, "<th scope=\"row\">"), kMaxSheetRows);
  EXPECT_NE(far.html.find("<col style=\"width:46px\"/>"), far.html.npos);

  // GR is the 200th column, so every column up to it gets a header.
  const std::string wide = grid_html(R"(<sheetData><row><c r="GR1"><v>1</v></c></row></sheetData>)");
  EXPECT_NE(wide.find(">GR</th></tr>"), wide.npos);
  EXPECT_EQ(count_of(wide, "<th scope=\"col\">"), 200u);
}

TEST(SheetGrid, HiddenColumnsRowsAndMerges) {
  // Column C and row 3 are hidden outright, and row 5 by its height of 0. Of B2:D4, rows 2 and 4
  // and columns B and D remain, hence spans of 2 by 2.
  const std::string html = grid_html(
      R"(<cols><col min="3" max="3" hidden="1"/></cols><sheetData><row r="2"><c r="B2"><v>1</v></c></row>)"
      R"(<row r="3" hidden="1"/><row r="4"><c r="D4"><v>4</v></c></row><row r="5" ht="0"/><row r="6"/></sheetData>)"
      R"(<mergeCells><mergeCell ref="B2:D4"/></mergeCells>)");
  EXPECT_EQ(html.find(">C</th>"), html.npos);
  EXPECT_NE(html.find(">B</th><th scope=\"col\">D</th>"), html.npos);
  EXPECT_EQ(html.find(">3</th>"), html.npos);
  EXPECT_EQ(html.find(">5</th>"), html.npos);
  EXPECT_NE(html.find("<td rowspan=\"2\" colspan=\"2\""), html.npos);
  // Row 4 shows only column A: B and D lie under the merge.
  const auto row4 = html.substr(html.find(">4</th>"));
  EXPECT_EQ(row4.substr(0, row4.find("</tr>")), ">4</th><td></td>");
}

TEST(SheetGrid, FrozenPanesStayInPlace) {
  // Rows of 15 pt are 20 px high, so the frozen rows stick at 20 and 40 px, below the 20 px
  // header. Column A sticks at 32 px, the width of the number column.
  const std::string html = grid_html(
      R"(<sheetViews><sheetView><pane xSplit="1" ySplit="2" state="frozen"/></sheetView></sheetViews>)"
      R"(<sheetFormatPr defaultRowHeight="15"/>)"
      R"(<sheetData><row><c t="inlineStr"><is><t>x</t></is></c></row></sheetData>)");
  EXPECT_NE(html.find("<th scope=\"row\" style=\"top:20px;z-index:3\">1</th>"), html.npos);
  EXPECT_NE(html.find("<th scope=\"row\" style=\"top:40px;z-index:3\">2</th>"), html.npos);
  EXPECT_NE(html.find("<td class=\"o f\" style=\"top:20px;left:32px;z-index:2;\">x</td>"), html.npos);
}

TEST(SheetGrid, GridLinesOff) {
  // Only the cell borders go; the headers keep theirs.
  const std::string html =
      grid_html(R"(<sheetViews><sheetView showGridLines="0"/></sheetViews><sheetData/>)");
  EXPECT_NE(html.find(".sh td{border:none;"), html.npos);
  EXPECT_NE(html.find(".sh th{background:#f0f0f0;color:#555;font:11px 'Segoe UI',sans-serif;border:1px solid #d4d4d4"), html.npos);
}

TEST(SheetGrid, AnchorsWidenTheRangeAndArePlaced) {
  const ParsedSheet sheet = grid_parse("<sheetData/>");
  SheetAnchor picture;
  // The marker order is column, column offset, row, row offset: this picture starts in column B,
  // row 3. Its extents are 200 by 100 px at 9525 units per pixel.
  picture.from = {1, 0, 2, 0};
  picture.cx = 1'905'000;
  picture.cy = 952'500;
  SheetAnchor cut;
  cut.from = {0, 0, 0, 0};
  cut.to = SheetMarker{1, 0, 5000, 0};
  const GridHtml grid = sheet_grid_html(sheet, plain_styles(), {picture, cut});
  EXPECT_EQ(count_of(grid.html, "<th scope=\"col\">"), 6u);   // B + 4 columns, plus one
  ASSERT_EQ(grid.positions.size(), 2u);
  EXPECT_TRUE(grid.positions[0].placed);
  const double row = 1.36 * 11 * 4 / 3;  // the default height of a Calibri 11 row
  EXPECT_EQ(grid.positions[0].x, 46 + 66);  // four-digit row numbers: 3000 rows for the cut anchor
  EXPECT_DOUBLE_EQ(grid.positions[0].y, 20 + 2 * row);
  EXPECT_EQ(grid.positions[0].width, 200);
  EXPECT_EQ(grid.positions[0].height, 100);
  // The two-cell anchor reaching row 5000 is cut at the last rendered row.
  EXPECT_TRUE(grid.positions[1].placed);
  // The expected height is a product while the grid adds up thousands of rows, so a small
  // tolerance takes up the rounding.
  EXPECT_NEAR(grid.positions[1].height, kMaxSheetRows * row, 1e-6);
}

TEST(SheetCellStyle, FormatsBecomeInlineCss) {
  const Stylesheet styles = grid_styles(
      R"(<fonts><font><sz val="11"/><name val="Calibri"/></font><font><sz val="11.005"/><color rgb="FF000000"/><name val="Calibri"/></font>)"
      R"(<font><b/><i/><u/><strike/><sz val="14"/><color rgb="FF0000FF"/><name val="Arial"/></font></fonts>)"
      R"(<fills><fill/><fill/><fill><patternFill patternType="solid"><fgColor rgb="80FF0000"/></patternFill></fill></fills>)"
      R"(<borders><border/><border><top style="thin"/></border><border><left style="medium"><color rgb="FF00FF00"/></left></border></borders>)"
      R"(<cellXfs><xf/><xf fontId="1"/><xf fontId="2" fillId="2"/><xf><alignment horizontal="right" indent="2"/></xf>)"
      R"(<xf borderId="1"/><xf><alignment wrapText="1" vertical="center"/></xf><xf borderId="2"/></cellXfs>)");
  const ParsedSheet sheet = grid_parse(
      R"(<sheetData><row r="1"><c s="1"><v>1</v></c><c s="2" t="b"><v>1</v></c><c s="3"><v>3</v></c>)"
      R"(<c s="77" t="inlineStr"><is><t>a</t></is></c><c s="5" t="inlineStr"><is><t>wrapped</t></is></c><c/><c s="0"/></row>)"
      R"(<row r="3"><c r="A3"/></row><row r="4"><c r="A4" s="4"/><c s="6"/></row></sheetData>)",
      styles);
  const std::vector<std::string> td = grid_cells(sheet_grid_html(sheet, styles, {}).html);
  // Four rows of five columns: the two trailing cells of row 1 have neither text nor a style other
  // than 0, so they do not widen the range. Index 10 is therefore A3 and index 15 is A4.
  ASSERT_EQ(td.size(), 20u);
  EXPECT_EQ(td[0], "<td style=\"text-align:right;\">1</td>");  // 11.005pt and black: no declaration
  // Only the start is compared, since css_font_family may add fallback fonts after the name.
  EXPECT_TRUE(td[1].starts_with("<td style=\"font-family:&#39;Arial&#39;")) << td[1];
  // The fill's alpha is dropped, so 80FF0000 becomes #ff0000; the boolean value is centred by its
  // kind.
  EXPECT_NE(td[1].find("font-size:14pt;font-weight:700;font-style:italic;text-decoration:underline line-through;"
                       "color:#0000ff;background-color:#ff0000;text-align:center;"),
            std::string::npos);
  // Two indent steps give 2 * 9 + 3 = 21 px on the right, the aligned side.
  EXPECT_EQ(td[2], "<td style=\"text-align:right;padding-right:21px;\">3</td>");
  EXPECT_EQ(td[3], "<td>a</td>");  // a style past the cell formats: text, no overflow into E1
  EXPECT_EQ(td[4], "<td class=\"w\" style=\"vertical-align:middle;\">wrapped</td>");
  // The cell above a top border draws it as its bottom; the cell left of a left border as right.
  EXPECT_EQ(td[10], "<td style=\"border-bottom:1px solid #000000;\"></td>");
  EXPECT_EQ(td[15], "<td style=\"border-top:1px solid #000000;border-right:2px solid #00ff00;\"></td>");
}

TEST(SheetCellStyle, TextOverflowsOnlyIntoEmptyNeighbours) {
  const auto first = [](const std::string& body) { return grid_cells(grid_html(body)).at(0); };
  // Only the nearest column matters: B1 is empty, so the text may overflow although C1 is filled.
  EXPECT_EQ(first(R"(<sheetData><row><c t="inlineStr"><is><t>x</t></is></c><c r="C1"><v>1</v></c></row></sheetData>)"),
            "<td class=\"o\">x</td>");
  EXPECT_EQ(first(R"(<sheetData><row><c t="inlineStr"><is><t>x</t></is></c><c t="inlineStr"><is><t>y</t></is></c></row></sheetData>)"),
            "<td>x</td>");
  // An empty merged neighbour stops the overflow just as text does.
  EXPECT_EQ(first(R"(<sheetData><row><c t="inlineStr"><is><t>x</t></is></c></row></sheetData><mergeCells><mergeCell ref="B1:C1"/></mergeCells>)"),
            "<td>x</td>");
}

TEST(SheetCellStyle, RichSharedStringsShowWhenTheTextIsUnchanged) {
  const Stylesheet styles = grid_styles(R"(<numFmts><numFmt numFmtId="164" formatCode="&quot;» &quot;@"/></numFmts><cellXfs><xf/><xf numFmtId="164"/></cellXfs>)");
  ParsedSheet sheet = grid_parse(R"(<sheetData><row><c t="s"><v>0</v></c><c t="s" s="1"><v>0</v></c></row></sheetData>)",
                            styles, {"a<b"});
  // Set by hand in place of the converted runs; the entry at index 0 belongs to the shared string
  // that both cells use.
  sheet.shared_string_html = {std::string("<span style=\"font-weight:700;\">a&lt;b</span>")};
  const auto td = grid_cells(sheet_grid_html(sheet, styles, {}).html);
  EXPECT_EQ(td.at(0), "<td><span style=\"font-weight:700;\">a&lt;b</span></td>");
  // The format puts a prefix before the text, so it no longer equals the raw string and the cell
  // falls back to plain escaped text. As the last column it may also overflow, unlike A1, whose
  // neighbour has text.
  EXPECT_EQ(td.at(1), "<td class=\"o\">» a&lt;b</td>");
}

}  // namespace
}  // namespace tw::office::sheet
