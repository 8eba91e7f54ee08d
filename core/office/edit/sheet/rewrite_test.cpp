/*
 * Checks the worksheet rewrite and the workbook recalculation mark by comparing whole output
 * strings, so a change in attribute order, numbering or spacing fails a test. The table cases wrap
 * a short body in one fixed root, run it with its writes and format infos, and compare with an
 * expected body wrapped the same way. Separate tests cover prefixed names, the form of refusals,
 * and the number and column texts. The tests share only constants and small builders, so they can
 * run in any order.
 */
#include "core/office/edit/sheet/rewrite.h"

#include <gtest/gtest.h>

namespace tw::office::edit::sheet {
namespace {

// Declares the namespace without a prefix, so the table cases expect new elements with bare names.
constexpr std::string_view kHead =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";

// Wraps input and expected output alike, so a rewrite that touched the root's own bytes would fail
// as well.
std::string sheet_of(std::string_view body) {
  return std::string(kHead) + std::string(body) + "</worksheet>";
}

// Leaves the style unset: an existing cell must keep its s, and a new one takes its format from
// the infos.
CellWrite valued(CellValue v) { return CellWrite{std::nullopt, std::move(v)}; }
// Leaves the value unset, which is what lets a formula and its cached result survive. Index 0 is a
// real setting here, not the same as no style: it removes an existing s.
CellWrite styled(std::uint64_t s) { return CellWrite{s, std::nullopt}; }

struct RewriteCase {
  const char* what;
  std::string body;
  CellWrites writes;
  std::string want;
  // Last and defaulted, so a case gives it only when formats of missing cells matter. The key
  // packs the row above the column: row 2, column 1 is 2 * 4294967296 + 1 = 8589934593.
  CellInfos infos = {};
};

// Some rules show only in the numbers. B2:C3 widens to A1:E10 although the format-0 write at A1
// adds no cell: its position still counts. The cell marked B9 inside row 3 comes out as B3,
// keeping its column and taking the row's number, and the unnumbered cell after it becomes C3.
TEST(WorksheetRewrite, PutsEveryWriteInPlace) {
  // Writes nest as row, column, write, so row 3 with column 3 means C3. The first case loses spans
  // even though column 3 lies inside 1:5, and the boolean case drops cm together with the old
  // type.
  const std::vector<RewriteCase> cases = {
      {"a new cell between two others; the row loses its span",
       "<sheetData><row r=\"3\" spans=\"1:5\"><c r=\"A3\"><v>1</v></c><c r=\"E3\"><v>2</v></c>"
       "</row></sheetData>",
       {{3, {{3, valued(5.0)}}}},
       "<sheetData><row r=\"3\"><c r=\"A3\"><v>1</v></c><c r=\"C3\"><v>5</v></c>"
       "<c r=\"E3\"><v>2</v></c></row></sheetData>"},
      {"new rows between and after the old ones",
       "<sheetData><row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"7\"/></sheetData>",
       {{4, {{1, valued(std::string("x"))}}}, {9, {{2, valued(true)}}}},
       "<sheetData><row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"4\"><c r=\"A4\" "
       "t=\"inlineStr\"><is><t>x</t></is></c></row><row r=\"7\"/><row r=\"9\"><c r=\"B9\" "
       "t=\"b\"><v>1</v></c></row></sheetData>"},
      {"an empty sheetData",
       "<sheetData/>",
       {{2, {{2, valued(std::string("x"))}}}},
       "<sheetData><row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>x</t></is></c></row>"
       "</sheetData>"},
      {"a value replaces a formula and its cached result",
       "<sheetData><row r=\"1\"><c r=\"A1\"><f>B1*2</f><v>4</v></c></row></sheetData>",
       {{1, {{1, valued(3.0)}}}},
       "<sheetData><row r=\"1\"><c r=\"A1\"><v>3</v></c></row></sheetData>"},
      {"a format-only write keeps the formula",
       "<sheetData><row r=\"1\"><c r=\"A1\"><f>B1*2</f><v>4</v></c></row></sheetData>",
       {{1, {{1, styled(2)}}}},
       "<sheetData><row r=\"1\"><c r=\"A1\" s=\"2\"><f>B1*2</f><v>4</v></c></row></sheetData>"},
      {"a shared string becomes a boolean",
       "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\" cm=\"1\"><v>0</v></c></row></sheetData>",
       {{1, {{1, valued(true)}}}},
       "<sheetData><row r=\"1\"><c r=\"A1\" t=\"b\"><v>1</v></c></row></sheetData>"},
      {"a cleared cell stays without type",
       "<sheetData><row r=\"1\"><c r=\"A1\" s=\"3\" t=\"s\"><v>0</v></c></row></sheetData>",
       {{1, {{1, valued(ClearValue{})}}}},
       "<sheetData><row r=\"1\"><c r=\"A1\" s=\"3\"/></row></sheetData>"},
      {"format index 0 removes s; a missing plain cell with index 0 adds nothing",
       "<sheetData><row r=\"1\"><c r=\"A1\" s=\"5\"><v>1</v></c></row></sheetData>",
       {{1, {{1, styled(0)}}}, {4, {{4, styled(0)}}}},
       "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"},
      {"a new cell keeps its row's or column's format",
       "<sheetData></sheetData>",
       {{2, {{1, valued(1.5)}}}},
       "<sheetData><row r=\"2\"><c r=\"A2\" s=\"7\"><v>1.5</v></c></row></sheetData>",
       {{cell_key(2, 1), CellInfo{7, false}}}},
      {"white space kept where it matters",
       "<sheetData/>",
       {{1,
         {{1, valued(std::string(" a"))},
          {2, valued(std::string("a\t"))},
          {3, valued(std::string("a\nb"))},
          {4, valued(std::string("a b"))}}}},
       "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a</t>"
       "</is></c><c r=\"B1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a\t</t></is></c>"
       "<c r=\"C1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a\nb</t></is></c>"
       "<c r=\"D1\" t=\"inlineStr\"><is><t>a b</t></is></c></row></sheetData>"},
      {"text is escaped",
       "<sheetData/>",
       {{1, {{1, valued(std::string("<a&b>"))}}}},
       "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&lt;a&amp;b&gt;</t></is></c>"
       "</row></sheetData>"},
      {"implicit numbering made explicit",
       "<sheetData><row><c><v>1</v></c></row><row r=\"3\"><c r=\"B9\"><v>2</v></c><c/></row>"
       "</sheetData>",
       {{1, {{2, valued(2.0)}}}},
       "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>"
       "<row r=\"3\"><c r=\"B3\"><v>2</v></c><c r=\"C3\"/></row></sheetData>"},
      {"the dimension widened",
       "<dimension ref=\"B2:C3\"/><sheetData/>",
       {{1, {{1, styled(0)}}}, {10, {{5, valued(1.0)}}}},
       "<dimension ref=\"A1:E10\"/><sheetData><row r=\"10\"><c r=\"E10\"><v>1</v></c></row>"
       "</sheetData>"},
      {"a one-cell dimension stays one cell",
       "<dimension ref=\"A1\"/><sheetData/>",
       {{1, {{1, valued(1.0)}}}},
       "<dimension ref=\"A1\"/><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
       "</sheetData>"},
      {"an unreadable dimension loses its ref",
       "<dimension ref=\"nonsense\"/><sheetData/>",
       {{1, {{1, valued(1.0)}}}},
       "<dimension/><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"},
  };
  for (const RewriteCase& c : cases) {
    const auto out = rewrite_worksheet(sheet_of(c.body), c.writes, c.infos);
    // A refusal ends the test here, because the next line dereferences the result; a mere mismatch
    // is recorded and the later cases still run.
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error().message;
    EXPECT_EQ(*out, sheet_of(c.want)) << c.what;
  }
}

// With only x: bound, an unprefixed row would be in no namespace. One text and one number together
// make the rewrite create row, c, is, t and v.
TEST(WorksheetRewrite, NamesNewElementsWithThePrefix) {
  const std::string in =
      "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<x:sheetData/></x:worksheet>";
  const auto out =
      rewrite_worksheet(in, {{1, {{1, valued(std::string("t"))}, {2, valued(2.0)}}}}, {});
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(*out,
            "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "<x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>t</x:t></x:is>"
            "</x:c><x:c r=\"B1\"><x:v>2</x:v></x:c></x:row></x:sheetData></x:worksheet>");
}

TEST(WorksheetRewrite, RefusesWhatItCannotWrite) {
  // A plain write that the other tests show to work, so a refusal here has to come from the
  // document.
  const CellWrites one{{1, {{1, valued(1.0)}}}};
  struct BadSheet {
    // An empty detail means that only the heading is checked, since the rest is the reader's
    // wording.
    std::string xml, detail;
  };
  const std::vector<BadSheet> cases = {
      {sheet_of("<cols/>"), "no sheetData"},
      // A document cut off inside a cell: the reader reports it before the cell ends.
      {std::string(kHead) + "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v>", ""},
      {sheet_of("<sheetData><row></sheetData>"), ""},  // the reader's own message
  };
  for (const BadSheet& b : cases) {
    const auto out = rewrite_worksheet(b.xml, one, {});
    ASSERT_FALSE(out.has_value()) << b.xml;
    // The line break is part of the check: the detail has to start on its own line.
    EXPECT_TRUE(out.error().message.starts_with(std::string(kSheetSaveHeading) + "\n"))
        << out.error().message;
    if (!b.detail.empty()) {
      EXPECT_TRUE(out.error().message.ends_with(b.detail)) << out.error().message;
    }
  }
}

TEST(WorksheetRewrite, NumbersAndColumnLetters) {
  // These pin the exact text: negative zero loses its sign, 1e21 and 1e-7 are spelled out without
  // an exponent, and 0.1 + 0.2 needs 17 significant digits to read back as the same double.
  const std::pair<double, const char*> numbers[] = {
      {0.0, "0"},         {-0.0, "0"},
      {1.5, "1.5"},       {100, "100"},
      {0.0001, "0.0001"}, {1e21, "1000000000000000000000"},
      {-2.25, "-2.25"},   {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"}};
  for (const auto& [v, text] : numbers) EXPECT_EQ(number_text(v), text) << v;
  // Letters count in base 26 without a zero digit: 702 = 26 * 26 + 26 is ZZ, and 703 needs a third
  // letter.
  const std::pair<std::uint32_t, const char*> columns[] = {{0, ""},    {1, "A"},    {26, "Z"},
                                                           {27, "AA"}, {702, "ZZ"}, {703, "AAA"}};
  for (const auto& [n, text] : columns) EXPECT_EQ(column_letters(n), text) << n;
}

// Only a calcPr directly under the root counts, so the one inside sheets stays untouched and a new
// one is added after sheets. A new calcPr goes before extLst, and a root closed in its own tag
// comes back unchanged.
TEST(WorkbookRecalculation, MarksTheFirstCalcPr) {
  // An existing fullCalcOnLoad is changed where it stands, keeping the attribute order. The roots
  // have no spreadsheet namespace, so elements must be found by local name alone.
  const std::pair<std::string, std::string> cases[] = {
      {"<workbook><sheets/><calcPr calcId=\"191029\"/></workbook>",
       "<workbook><sheets/><calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/></workbook>"},
      {"<workbook><calcPr fullCalcOnLoad=\"0\" calcId=\"1\"/><calcPr/></workbook>",
       "<workbook><calcPr fullCalcOnLoad=\"1\" calcId=\"1\"/><calcPr/></workbook>"},
      {"<workbook><definedNames><definedName>x</definedName></definedNames><extLst/></workbook>",
       "<workbook><definedNames><definedName>x</definedName></definedNames><calcPr "
       "fullCalcOnLoad=\"1\"/><extLst/></workbook>"},
      {"<workbook><sheets><calcPr/></sheets></workbook>",
       "<workbook><sheets><calcPr/></sheets><calcPr fullCalcOnLoad=\"1\"/></workbook>"},
      {"<x:workbook xmlns:x=\"u\"><x:sheets/></x:workbook>",
       "<x:workbook xmlns:x=\"u\"><x:sheets/><x:calcPr fullCalcOnLoad=\"1\"/></x:workbook>"},
      {"<workbook/>", "<workbook/>"},
  };
  for (const auto& [in, want] : cases) {
    const auto out = mark_full_calc_on_load(in);
    ASSERT_TRUE(out.has_value()) << in;
    EXPECT_EQ(*out, want);
  }
  // The root's end tag arrives while sheets is still open, so the input is not well formed.
  const auto bad = mark_full_calc_on_load("<workbook><sheets></workbook>");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message.starts_with(std::string(kSheetSaveHeading) + "\n"));
}

}  // namespace
}  // namespace tw::office::edit::sheet
