/*
 * Checks the worksheet parser, and the reading of shared strings, on small XML documents written
 * inline. The helpers wrap sheet data in a worksheet element, parse it with a chosen stylesheet
 * and hand back the result, so a test mostly states input and expected fields. Between them the
 * tests pin down cell placement and formatting, the size limits, the sheet flags and the error
 * kinds. They go through the whole-document entry point, not the streamed one.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/office/sheet/sheet.h"

namespace tw::office::sheet {
namespace {

// Built once from no stylesheet and no theme, for tests in which formats do not matter.
const Stylesheet& no_styles_ws() {
  static const Stylesheet s = read_stylesheet(nullptr, read_theme_colors(nullptr));
  return s;
}

// A stylesheet whose cell format 1 shows dates and 2 shows one decimal in red when negative.
const Stylesheet& date_styles() {
  // A cell's s attribute is the position in cellXfs, not the format id: s="2" leads to id 164 and
  // from there to the custom code.
  static const Stylesheet s = [] {
    auto tree = xml::xml_parse_tree(
        R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="0.0;[Red]-0.0"/></numFmts>)"
        R"(<cellXfs><xf/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs></styleSheet>)");
    return read_stylesheet(&(*tree)->root(), read_theme_colors(nullptr));
  }();
  return s;
}

// The extra markup goes before sheetData, where views and column definitions belong; markup that
// follows the data has to be spliced in by the test.
std::string worksheet(const std::string& data, const std::string& rest = "") {
  return R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + rest +
         "<sheetData>" + data + "</sheetData></worksheet>";
}

ParsedSheet parse_sheet(const std::string& xml, const std::vector<std::string>& shared = {},
                  const Stylesheet& styles = no_styles_ws()) {
  auto parsed = sheet_parse(xml, shared, styles, false);
  EXPECT_TRUE(parsed) << xml;
  // EXPECT_TRUE records a failure but carries on, so an empty sheet is returned rather than
  // reading a result that is not there.
  return parsed ? std::move(*parsed) : ParsedSheet{};
}

TEST(WorksheetParse, CellReferences) {
  // The pairs are row, then column: the row stays 1-based and the column starts at 0, so XFD is
  // 16383. The plus in aa+7 is taken as part of the number, four letters are too many, and row 0
  // is let through.
  const std::pair<const char*, std::optional<std::pair<std::uint64_t, std::uint64_t>>> cases[] = {
      {"A1", std::pair{1ULL, 0ULL}},   {" $B$12 ", std::pair{12ULL, 1ULL}},
      {"XFD3", std::pair{3ULL, 16383ULL}}, {"aa+7", std::pair{7ULL, 26ULL}},
      {"ABCD1", std::nullopt},         {"12", std::nullopt},
      {"A", std::nullopt},             {"A-1", std::nullopt},
      {"A0", std::pair{0ULL, 0ULL}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_cell_ref(text), want) << text;
}

TEST(WorksheetParse, CellsTakeTheirPlaceAndTheirShownText) {
  // One row covers the cell types in order. The first two cells have no reference and take columns
  // 0 and 1; the third names C5 yet stays in row 2, as only its column counts.
  const ParsedSheet s = parse_sheet(
      worksheet(R"(<row r="2"><c><v>1</v></c><c><v>2</v></c><c r="C5" t="b"><v>true</v></c>)"
            R"(<c t="b"><v> 1 </v></c><c t="d"><v>2024-03-01T12:00:00</v></c>)"
            R"(<c t="s"><v>7</v></c><c t="s"><v>1</v></c><c><v>1e400</v></c><c><v>abc</v></c>)"
            R"(<c t="e"><v>#DIV/0!</v></c><c t="inlineStr"><is><t>東京</t><rPh><t>トウキョウ</t></rPh></is></c>)"
            R"(<c s="1"><v>45292.5</v></c><c s="1"><v>45292</v></c><c s="2"><v>-2</v></c><c s="99"><v>0.5</v></c></row>)"),
      {"a", "b", "c", "d", "e"}, date_styles());
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(s.rows[0].number, 2u);
  const auto& c = s.rows[0].cells;
  ASSERT_EQ(c.size(), 15u);
  EXPECT_EQ(c[0].col, 0u);
  EXPECT_EQ(c[1].col, 1u);
  EXPECT_EQ(c[2].col, 2u);
  EXPECT_EQ(c[2].text, "FALSE");
  EXPECT_EQ(c[3].text, "TRUE");
  EXPECT_EQ(c[3].kind, CellKind::Boolean);
  EXPECT_EQ(c[4].text, "2024-03-01 12:00:00");
  EXPECT_EQ(c[4].kind, CellKind::Number);
  // Index 7 is past the five shared strings: the text is empty but the index is kept.
  EXPECT_EQ(c[5].text, "");
  EXPECT_EQ(c[5].shared_index, 7u);
  EXPECT_EQ(c[6].text, "b");
  // 1e400 overflows to infinity, which is a number to the parser and is shown as an error text.
  EXPECT_EQ(c[7].text, "#NUM!");
  EXPECT_EQ(c[8].text, "abc");
  EXPECT_EQ(c[8].kind, CellKind::Text);
  EXPECT_EQ(c[9].kind, CellKind::Error);
  EXPECT_EQ(c[10].text, "東京");
  // The shown text follows the cell's date format, while raw is ISO and has a time only when the
  // serial number has a fraction.
  EXPECT_EQ(c[11].text, "2024/1/1");
  EXPECT_EQ(c[11].raw, "2024-01-01 12:00:00");
  EXPECT_EQ(c[12].raw, "2024-01-01");
  EXPECT_EQ(c[13].text, "-2.0");
  EXPECT_EQ(c[13].color, 0xFFFF0000u);
  EXPECT_EQ(c[14].text, "0.5");  // a style past the cell formats shows General
}

TEST(WorksheetParse, LimitsTruncate) {
  {
    std::string row = "<row>";
    // Indexes 198 to 200 straddle the column limit: 199 is the last one kept, and 200 is dropped
    // and sets truncated.
    for (int col = 198; col <= 200; ++col) row += "<c r=\"" + column_letters(col) + "1\"><v>1</v></c>";
    const ParsedSheet s = parse_sheet(worksheet(row + "</row>"));
    ASSERT_EQ(s.rows.at(0).cells.size(), 2u);
    EXPECT_EQ(s.rows[0].cells.back().col, 199u);
    EXPECT_TRUE(s.truncated);
  }
  {
    std::string rows;
    // Exactly at the row limit nothing is truncated; one more row, even an empty one that would
    // not be stored anyway, sets the flag.
    for (int r = 0; r < 3000; ++r) rows += "<row><c><v>1</v></c></row>";
    ParsedSheet s = parse_sheet(worksheet(rows));
    EXPECT_FALSE(s.truncated);
    s = parse_sheet(worksheet(rows + "<row/>"));
    EXPECT_EQ(s.rows.size(), 3000u);
    EXPECT_TRUE(s.truncated);
  }
  {
    // The 120,001st cell is dropped, later rows with a height are still kept.
    std::string rows;
    // 600 rows of 200 cells make 120,000, which uses up the cell limit exactly.
    for (int r = 0; r < 600; ++r) {
      rows += "<row>";
      for (int c = 0; c < 200; ++c) rows += "<c><v>1</v></c>";
      rows += "</row>";
    }
    const ParsedSheet s =
        parse_sheet(worksheet(rows + R"(<row><c><f>A1</f></c></row><row ht="30"/>)"));
    EXPECT_TRUE(s.truncated);
    // The row of the dropped cell has nothing left to keep, so only the row with a height joins
    // the 600. The dropped formula still counts as a missing result.
    EXPECT_EQ(s.rows.size(), 601u);
    EXPECT_EQ(s.rows.back().height, 30);
    EXPECT_EQ(s.missing_results, 1u);
  }
  {
    const std::string text(40'000, 'x');
    std::string cut(32'767, 'y');
    const ParsedSheet s = parse_sheet(worksheet("<row><c t=\"inlineStr\"><is><t>" + text +
                                      "</t></is></c><c t=\"inlineStr\"><is><t>" + cut +
                                      "\xC3\xA9</t></is></c></row>"));
    EXPECT_EQ(s.rows[0].cells[0].text.size(), kMaxCellText);
    EXPECT_EQ(s.rows[0].cells[1].text, cut);  // the two-byte character is left out whole
    EXPECT_TRUE(s.truncated);
  }
  {
    // Column definitions and merges past their limits are dropped and said to be.
    std::string cols = "<cols>";
    // The <= writes one definition more than the limit, and the merges below do the same.
    for (std::size_t i = 0; i <= kMaxColumnDefs; ++i) cols += "<col min=\"1\" max=\"1\"/>";
    const ParsedSheet s = parse_sheet(worksheet("", cols + "</cols>"));
    EXPECT_EQ(s.cols.size(), kMaxColumnDefs);
    EXPECT_TRUE(s.truncated);
    std::string merges = "<mergeCells>";
    for (std::size_t i = 0; i <= kMaxMerges; ++i) merges += "<mergeCell ref=\"A1:B2\"/>";
    // Merges follow sheetData, so the closing tag, 12 characters long, is replaced by the merges
    // and a new closing tag.
    const ParsedSheet m = parse_sheet(worksheet("") .replace(worksheet("").find("</worksheet>"), 12,
                                                   merges + "</mergeCells></worksheet>"));
    EXPECT_EQ(m.merges.size(), kMaxMerges);
    EXPECT_TRUE(m.truncated);
  }
}

TEST(WorksheetParse, FormulasAndFlags) {
  // The lower-case rand() must be found as volatile. The second formula has only a blank as its
  // value, which counts as no result.
  const ParsedSheet s = parse_sheet(worksheet(
      R"(<row><c><f>=rand()</f><v>0.5</v></c><c><f t="shared" si="0"/><v> </v></c></row>)",
      R"(<sheetViews><sheetView showGridLines="false"><pane xSplit="1" ySplit="50" state="frozen"/>)"
      R"(</sheetView></sheetViews><conditionalFormatting/><drawing/>)"));
  EXPECT_TRUE(s.volatile_formulas);
  EXPECT_EQ(s.missing_results, 1u);
  EXPECT_TRUE(s.rows[0].cells[1].has_formula);
  EXPECT_FALSE(s.show_grid_lines);
  // A ySplit of 50 is held to the cap of 20.
  EXPECT_EQ(s.frozen_rows, 20u);
  EXPECT_EQ(s.frozen_cols, 1u);
  EXPECT_TRUE(s.has_conditional);
  EXPECT_TRUE(s.has_drawing);
  // A pane that is split but not frozen freezes no rows, and "no" is not one of the values that
  // hide grid lines.
  const ParsedSheet split = parse_sheet(worksheet("", R"(<sheetViews><sheetView showGridLines="no"><pane ySplit="3" state="split"/></sheetView></sheetViews>)"));
  EXPECT_EQ(split.frozen_rows, 0u);
  EXPECT_TRUE(split.show_grid_lines);
  // A shared formula's follower cell has no text of its own, so there is nothing in it to find
  // volatile.
  const ParsedSheet shared = parse_sheet(worksheet(R"(<row><c><f t="shared" si="0"/><v>1</v></c></row>)"));
  EXPECT_FALSE(shared.volatile_formulas);
}

TEST(WorksheetParse, ColumnsAndMerges) {
  const ParsedSheet s = parse_sheet(worksheet(
      "", R"(<cols><col min="3" max="5" width="20"/><col max="5"/><col min="0" max="0" hidden="1"/></cols>)"
          R"(<mergeCells><mergeCell ref="B3:A1"/><mergeCell ref="A1"/></mergeCells>)"));
  ASSERT_EQ(s.cols.size(), 3u);
  EXPECT_EQ(s.cols[0].first, 2u);
  EXPECT_EQ(s.cols[0].last, 4u);
  EXPECT_EQ(s.cols[0].width, 20);
  // A definition without min gets a first index beyond its last, so it covers no column.
  EXPECT_GT(s.cols[1].first, s.cols[1].last);
  // A min of 0 stays at 0 instead of wrapping below it.
  EXPECT_EQ(s.cols[2].first, 0u);
  EXPECT_TRUE(s.cols[2].hidden);
  // A1 alone has no colon and is skipped. B3:A1 is put in order: rows 1 to 3, columns 0 to 1.
  ASSERT_EQ(s.merges.size(), 1u);
  EXPECT_EQ(s.merges[0].first_row, 1u);
  EXPECT_EQ(s.merges[0].last_row, 3u);
  EXPECT_EQ(s.merges[0].first_col, 0u);
  EXPECT_EQ(s.merges[0].last_col, 1u);
}

TEST(WorksheetParse, RefusedAndLimitedParts) {
  std::string deep = "<worksheet>";
  // With the root these make 65 open elements, one past the limit of 64. The document is never
  // closed either, but the depth is noticed first, so the error is Limit.
  for (int i = 0; i < 64; ++i) deep += "<a>";
  auto limited = sheet_parse(deep, {}, no_styles_ws(), false);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), PackageError::Limit);
  // A doctype, a processing instruction, an undefined entity and a mismatched end tag are each
  // refused outright, with no partial sheet.
  for (const char* bad : {"<!DOCTYPE x><worksheet/>", "<worksheet><?pi x?></worksheet>",
                          "<worksheet><row><c><v>&foo;</v></c></row></worksheet>", "<worksheet><a></b>"}) {
    auto refused = sheet_parse(bad, {}, no_styles_ws(), false);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), PackageError::Refused) << bad;
  }
}

TEST(SharedStrings, OnePassGivesTextsWithoutPhoneticRunsAndTheRichRuns) {
  // The x: prefix on every element shows that names are matched without it. The entries cover
  // plain text, runs, an empty entry, entities, a phonetic run and a run of empty text.
  const std::string part =
      R"(<x:sst xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<x:si><x:t>a</x:t></x:si><x:si><x:r><x:t>b</x:t></x:r><x:r><x:rPr><x:b val="0"/><x:i/>)"
      R"(<x:u val="double"/><x:strike/><x:sz val="500"/><x:color rgb="FFFF0000"/><x:vertAlign val="superscript"/></x:rPr><x:t>&lt;c&amp;</x:t></x:r></x:si>)"
      R"(<x:si/><x:si><x:t>&amp;&#x41;</x:t></x:si><x:si><x:t>東京</x:t><x:rPh sb="0" eb="2"><x:t>トウキョウ</x:t></x:rPh></x:si>)"
      R"(<x:si><x:r><x:rPr/><x:t></x:t></x:r></x:si></x:sst>)";
  auto read = read_shared_strings_with_runs(part, true);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->texts, (std::vector<std::string>{"a", "b<c&", "", "&A", "東京", ""}));
  const auto html = rich_shared_strings(read->runs, no_styles_ws());
  ASSERT_EQ(html.size(), 6u);
  // Plain text has no runs, so there is no HTML for it.
  EXPECT_EQ(html[0], std::nullopt);
  // The first run has no properties and needs no span. In the second, b with val 0 adds no bold,
  // double underline becomes a plain one, and size 500 is held to 409.
  EXPECT_EQ(html[1],
            "b<span style=\"font-style:italic;text-decoration:underline line-through;"
            "font-size:409pt;color:#ff0000;vertical-align:super;font-size:smaller;\">&lt;c&amp;</span>");
  EXPECT_EQ(html[4], std::nullopt);
  EXPECT_EQ(html[5], "");  // runs of empty text only: an answer with nothing in it
  // The reader without runs must give the same texts, phonetic part left out.
  EXPECT_EQ(read_shared_strings(part)->at(4), "東京");
  auto plain = read_shared_strings_with_runs("<sst/>", true);
  EXPECT_FALSE(plain);  // no SpreadsheetML namespace
}

}  // namespace
}  // namespace tw::office::sheet
