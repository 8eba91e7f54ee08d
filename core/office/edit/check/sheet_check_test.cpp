/*
 * Runs small worksheet bodies through check_sheet and compares the complete problem list, so a
 * missing, extra, reordered or reworded text fails a test. Tables of cases cover the element rules
 * and the value rules; single tests cover the byte order mark, the absent styles table, the cap
 * and the order of texts. The last tests pin down quote_text and the unsigned number readers, on
 * which the wording and the index checks rest.
 */
#include "core/office/edit/check/sheet_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/office/edit/check/common.h"
#include "core/office/edit/check/test_packages.h"

namespace tw::office::edit {
namespace {

using testing::kSheet;
using testing::worksheet_xml;

// The default counts allow style indexes 0 to 3 and shared string indexes 0 to 6, so the cases use
// 4 and 7 as the first bad ones. Each call starts with an empty list and leaves the problem cap at
// its default.
ProblemList sheet_problems(std::string_view body, SheetCounts counts = {4, 7}) {
  ProblemList problems;
  check_sheet(kSheet, worksheet_xml(body), counts, problems);
  return problems;
}

std::string in_sheet(std::string_view detail) {
  return std::string(kSheet) + ": " + std::string(detail);
}

// An empty `details` means that the body must give no text at all; otherwise the order of the
// entries counts.
struct SheetCase {
  const char* what;
  const char* body;
  std::vector<std::string> details;  // each after "xl/worksheets/sheet1.xml: "
};

// Counting on shows in the faults that follow it. Two rows without `r` become 1 and 2, so an
// explicit row 2 comes after row 2. After B1, a cell without `r` takes column 3, so C1 is out of
// order; an unreadable reference such as "x" takes column 3 in the same way.
TEST(SheetCheck, FindsEachFaultOfRowsCellsAndRanges) {
  // In the styles case only the index 4 is reported: "-1" and the twenty-digit number do not read
  // as unsigned 64-bit values and are skipped, while "+3" reads as 3. In the bad references case
  // "XFE1" is one column past the last one, XFD, and the five cells count on as columns 1 to 5, so
  // no order text joins theirs.
  const std::vector<SheetCase> cases = {
      {"clean sheet",
       "<sheetData><row r=\"1\" s=\"3\"><c r=\"A1\" s=\"3\" t=\"s\"><v>6</v></c>"
       "<c r=\"B1\"><v> 5 </v></c><c r=\"C1\"/><c r=\"D1\" t=\"b\"><v>1</v></c>"
       "<c r=\"E1\" t=\"inlineStr\"><is><t>x</t></is></c><c r=\"F1\"><f>A1</f></c></row>"
       "</sheetData><mergeCells><mergeCell ref=\"A1:A1\"/><mergeCell ref=\"A1:B2\"/></mergeCells>",
       {}},
      {"rows out of order",
       "<sheetData><row r=\"1\"/><row r=\"3\"/><row r=\"2\"/></sheetData>",
       {"row 2 after row 3"}},
      {"rows without r count on",
       "<sheetData><row/><row/><row r=\"2\"/></sheetData>",
       {"row 2 after row 2"}},
      {"row 0", "<sheetData><row r=\"0\"/></sheetData>", {"row 0 after row 0"}},
      {"cell in another row",
       "<sheetData><row r=\"2\"><c r=\"B3\"/></row></sheetData>",
       {"cell B3 in row 2"}},
      {"cells out of order",
       "<sheetData><row r=\"2\"><c r=\"A2\"/><c r=\"C2\"/><c r=\"B2\"/></row></sheetData>",
       {"cell B2 out of order in row 2"}},
      {"a cell twice",
       "<sheetData><row r=\"2\"><c r=\"A2\"/><c r=\"A2\"/></row></sheetData>",
       {"cell A2 out of order in row 2"}},
      {"a cell without r counts on",
       "<sheetData><row r=\"1\"><c r=\"B1\"/><c/><c r=\"C1\"/></row></sheetData>",
       {"cell C1 out of order in row 1"}},
      {"bad references",
       "<sheetData><row r=\"2\"><c r=\"b2\"/><c r=\"A0\"/><c r=\"A02\"/><c r=\"AAAA1\"/>"
       "<c r=\"XFE1\"/></row></sheetData>",
       {"bad cell reference \"b2\"", "bad cell reference \"A0\"", "bad cell reference \"A02\"",
        "bad cell reference \"AAAA1\"", "bad cell reference \"XFE1\""}},
      {"a bad reference counts on from the last column",
       "<sheetData><row r=\"1\"><c r=\"B1\"/><c r=\"x\"/><c r=\"C1\"/></row></sheetData>",
       {"bad cell reference \"x\"", "cell C1 out of order in row 1"}},
      {"a cell before any row", "<sheetData><c r=\"A1\"/></sheetData>", {"cell A1 in row 0"}},
      {"styles",
       "<sheetData><row r=\"1\" s=\"4\"><c r=\"A1\" s=\"4\"/><c r=\"B1\" s=\"-1\"/>"
       "<c r=\"C1\" s=\"+3\"/><c s=\"99999999999999999999\"/></row></sheetData>",
       {"row 1 style out of range", "cell A1 style out of range"}},
      {"type",
       "<sheetData><row r=\"1\"><c r=\"A1\" t=\"x\"><v>1</v></c><c r=\"B1\" t=\"d\"><v>q</v></c>"
       "<c r=\"C1\" t=\"e\"><v>#N/A</v></c><c r=\"D1\" t=\"str\"><v>x</v></c></row></sheetData>",
       {"cell A1 has type \"x\""}},
      {"merged ranges",
       "<mergeCells><mergeCell ref=\"A1\"/><mergeCell ref=\"B2:A1\"/><mergeCell ref=\"A1:B\"/>"
       "<mergeCell/><mergeCell ref=\"B1:A2\"/></mergeCells>",
       {"bad merged range \"A1\"", "bad merged range \"B2:A1\"", "bad merged range \"A1:B\"",
        "bad merged range \"\"", "bad merged range \"B1:A2\""}},
      {"names are taken by local name",
       "<x:sheetData xmlns:x=\"u\"><x:row x:r=\"2\"/><x:row x:r=\"1\"/></x:sheetData>",
       {"row 1 after row 2"}},
      {"the pass ends silently at an XML error",
       "<sheetData><row r=\"2\"/><row r=\"1\"/><bad></sheetData><row r=\"1\"/>",
       {"row 1 after row 2"}},
  };
  for (const SheetCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> expected;
    for (const std::string& d : c.details) expected.push_back(in_sheet(d));
    // Compares whole lists, so a fault that sets off a second, unexpected text fails as well.
    EXPECT_EQ(sheet_problems(c.body), expected);
  }
}

// The three bytes in front are the UTF-8 byte order mark. The faulty rows prove that the part was
// really read: a pass that stopped at the mark would give an empty list, just like a sheet without
// faults.
TEST(SheetCheck, APartWithAByteOrderMarkIsRead) {
  ProblemList problems;
  check_sheet(kSheet,
              "\xEF\xBB\xBF" + worksheet_xml("<sheetData><row r=\"2\"/><row r=\"1\"/></sheetData>"),
              {4, 7}, problems);
  EXPECT_EQ(problems, ProblemList{in_sheet("row 1 after row 2")});
}

// With a count of 0 the limit is raised to 1, so index 0 passes and index 1 is the first one
// reported.
TEST(SheetCheck, StylesWithoutAStylesPartAllowOnlyTheFirst) {
  const std::string body =
      "<sheetData><row r=\"1\"><c r=\"A1\" s=\"0\"/><c r=\"B1\" s=\"1\"/></row></sheetData>";
  EXPECT_EQ(sheet_problems(body, {0, 0}), ProblemList{in_sheet("cell B1 style out of range")});
}

// `shown` holds the text after trimming, quoting and escaping, so its quotation marks are part of
// the expected text. `type` is read only when `shown` is set.
struct ValueCase {
  const char* cell;   // a whole `c` element in row 1
  const char* shown;  // the value as the text quotes it, or nullptr when the cell is fine
  const char* type;
};

// The pairs around a limit matter most. "1e400" is too large while "1e-400" counts as zero, and
// "0.00018e312" is 1.8e308, just above the largest double, which itself passes. "&#49;" and the
// CDATA section add nothing to the value, so it is present but empty and fails as a number. Of two
// `v` elements the second one is judged.
TEST(SheetCheck, ValuesThatDoNotFitTheirType) {
  const std::vector<ValueCase> cases = {
      {"<c r=\"A1\" t=\"s\"><v>7</v></c>", "\"7\"", "s"},
      {"<c r=\"A1\" t=\"s\"><v>6</v></c>", nullptr, nullptr},
      {"<c r=\"A1\" t=\"s\"><v></v></c>", "\"\"", "s"},
      {"<c r=\"A1\" t=\"s\"><v/></c>", "\"\"", "s"},
      {"<c r=\"A1\" t=\"s\"></c>", "\"\"", "s"},
      {"<c r=\"A1\" t=\"s\"><v>-1</v></c>", "\"-1\"", "s"},
      {"<c r=\"A1\"><v>1e400</v></c>", "\"1e400\"", "n"},
      {"<c r=\"A1\"><v>NaN</v></c>", "\"NaN\"", "n"},
      {"<c r=\"A1\"><v>inf</v></c>", "\"inf\"", "n"},
      {"<c r=\"A1\"><v>12abc</v></c>", "\"12abc\"", "n"},
      {"<c r=\"A1\"><v>1e</v></c>", "\"1e\"", "n"},
      {"<c r=\"A1\"><v>.</v></c>", "\".\"", "n"},
      {"<c r=\"A1\"><v>\t5 </v></c>", nullptr, nullptr},
      {"<c r=\"A1\"><v>-1.5E-3</v></c>", nullptr, nullptr},
      {"<c r=\"A1\"><v>+.5</v></c>", nullptr, nullptr},
      {"<c r=\"A1\"><v>5.</v></c>", nullptr, nullptr},
      {"<c r=\"A1\"><v>1e-400</v></c>", nullptr, nullptr},
      {"<c r=\"A1\"><v>0.0000e99999</v></c>", nullptr, nullptr},
      {"<c r=\"A1\"><v>1.7976931348623157e308</v></c>", nullptr, nullptr},
      {"<c r=\"A1\"><v>0.00018e312</v></c>", "\"0.00018e312\"", "n"},
      {"<c r=\"A1\"></c>", nullptr, nullptr},
      {"<c r=\"A1\"><v>&#49;</v></c>", "\"\"", "n"},
      {"<c r=\"A1\"><v><![CDATA[1]]></v></c>", "\"\"", "n"},
      {"<c r=\"A1\"><v>1</v><v>x</v></c>", "\"x\"", "n"},
      {"<c r=\"A1\" t=\"b\"><v>TRUE</v></c>", "\"TRUE\"", "b"},
      {"<c r=\"A1\" t=\"b\"><v>2</v></c>", "\"2\"", "b"},
      {"<c r=\"A1\" t=\"b\"><v>0</v></c>", nullptr, nullptr},
      {"<c r=\"A1\" t=\"inlineStr\"><v>x</v></c>", "\"x\"", "inlineStr"},
      {"<c r=\"A1\" t=\"inlineStr\"/>", nullptr, nullptr},
      {"<c r=\"A1\" t=\"s\"/>", nullptr, nullptr},
      {"<c r=\"A1\" t=\"str\"><v>a\r\nb</v></c>", nullptr, nullptr},
      {"<c r=\"A1\"><v>a\r\nb\rc\"</v></c>", "\"a\\nb\\nc\\\"\"", "n"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.cell);
    const auto problems =
        sheet_problems("<sheetData><row r=\"1\">" + std::string(c.cell) + "</row></sheetData>");
    if (!c.shown) {
      // A good cell must leave the list empty, so the wrapping row must not cause a text either.
      EXPECT_EQ(problems, ProblemList{});
    } else {
      EXPECT_EQ(problems, ProblemList{fmt::format("{}: cell A1 value {} is not a valid {}", kSheet,
                                                  c.shown, c.type)});
    }
  }
}

// The list starts one short of the cap of 200. The text for "a1" takes the last place, the one for
// "b1" is dropped, and the value text of C1 is still added, which makes 201.
TEST(SheetCheck, ElementTextsStopAtTheCapButValueTextsDoNot) {
  ProblemList problems(kSheetProblemCap - 1, "earlier");
  check_sheet(kSheet,
              worksheet_xml("<sheetData><row r=\"1\"><c r=\"a1\"/><c r=\"b1\"/>"
                            "<c r=\"C1\" t=\"b\"><v>7</v></c></row></sheetData>"),
              {4, 7}, problems);
  // Stops the test on a wrong size, since the two lines below index the list up to its last entry.
  ASSERT_EQ(problems.size(), kSheetProblemCap + 1);
  EXPECT_EQ(problems[kSheetProblemCap - 1], in_sheet("bad cell reference \"a1\""));
  EXPECT_EQ(problems[kSheetProblemCap], in_sheet("cell C1 value \"7\" is not a valid b"));
}

// A3 breaks each of the element rules for a cell at once: it names row 3 inside row 2, its column
// 1 follows column 2, style 9 is past the 4 formats and "q" is no known type. Its value "x" gives
// no text, because an unknown type has no value rule. C2 then follows column 1 and fails only by
// its value.
TEST(SheetCheck, TextsOfOneCellComeInStepOrderAndTheValueAtItsEnd) {
  EXPECT_EQ(sheet_problems("<sheetData><row r=\"2\"><c r=\"B2\"/><c r=\"A3\" s=\"9\" t=\"q\">"
                           "<v>x</v></c><c r=\"C2\" t=\"b\"><v>x</v></c></row></sheetData>"),
            (ProblemList{in_sheet("cell A3 in row 2"), in_sheet("cell A3 out of order in row 2"),
                         in_sheet("cell A3 style out of range"), in_sheet("cell A3 has type \"q\""),
                         in_sheet("cell C2 value \"x\" is not a valid b")}));
}

TEST(CheckText, QuotedEscapesWhatIsNotPrintable) {
  EXPECT_EQ(quote_text(""), "\"\"");
  EXPECT_EQ(quote_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The explicit length keeps the zero byte, at which a plain literal would end.
  EXPECT_EQ(quote_text(std::string("\t\r\n\0", 4)), "\"\\t\\r\\n\\0\"");
  // The last two bytes are one character in UTF-8, U+0085, so they give one escape and not two.
  EXPECT_EQ(quote_text("\x01\x7f\xc2\x85"), "\"\\u{1}\\u{7f}\\u{85}\"");
  EXPECT_EQ(quote_text("中文 é"), "\"中文 é\"");
  // A byte that is not valid UTF-8 shows as the replacement character.
  EXPECT_EQ(quote_text("a\xff"), "\"a\\u{fffd}\"");
}

// Pins the accepted form: an optional single plus sign and digits, with no blanks around them.
// Callers that allow blanks, such as the shared string index of a cell, must trim first.
TEST(CheckText, UnsignedNumbers) {
  EXPECT_EQ(read_unsigned64("+12"), 12u);
  // The largest 64-bit value is still read; one more, the last entry of the list below, is refused
  // instead of wrapping to 0.
  EXPECT_EQ(read_unsigned64("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(read_unsigned32("4294967295"), 4294967295u);
  for (std::string_view bad : {"", "+", "-1", " 1", "1 ", "1a", "++1", "18446744073709551616"})
    EXPECT_EQ(read_unsigned64(bad), std::nullopt) << bad;
  // One past the 32-bit range gives no value rather than one cut down to 0.
  EXPECT_EQ(read_unsigned32("4294967296"), std::nullopt);
}

}  // namespace
}  // namespace tw::office::edit
