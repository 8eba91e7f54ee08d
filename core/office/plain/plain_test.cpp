// Office documents made in memory: the smallest package of each kind around the part a case
// is about.
#include "core/office/plain/plain.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/fs/positioned.h"
#include "core/package/zip_testing.h"

namespace tw::office {
namespace {

using package::testing::make_zip;
using package::testing::Member;

// Checks the Office reader against packages built in memory, so each case controls the exact XML
// of the part it is about. package_of lays down the members common to the three kinds, and
// word_members, workbook and deck fill in the kind's own parts. read() zips the members, opens
// them and runs the reader, while word(), excel() and slides() take out the one result shape they
// expect. The builders paste text into XML unescaped, so callers pass ready markup. Member order
// is part of the contract, because some tests replace a member by index. Only the last test goes
// through real files and their extensions.
constexpr std::string_view kRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kW =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
// Declares no r prefix: workbook() adds xmlns:r itself, and the case of a sheet without a name
// binds r to a namespace of its own.
constexpr std::string_view kS =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
// Shared by the presentation part, whose slide list needs r:id, and by the slide parts, whose text
// sits in a: elements, so all three prefixes are declared together.
constexpr std::string_view kP =
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// `type` is just the last segment of the relationship type: rels() puts kRel before it, so "slide"
// becomes ".../relationships/slide". `target` is written as given, relative to the part that owns
// the relationships.
struct Rel {
  std::string id, type, target, mode = "";
};

std::string rels(const std::vector<Rel>& list) {
  std::string out =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const Rel& r : list) {
    out += "<Relationship Id=\"" + r.id + "\" Type=\"" + std::string(kRel) + r.type +
           "\" Target=\"" + r.target + "\"";
    // An empty mode leaves the attribute out altogether instead of writing TargetMode="".
    if (!r.mode.empty()) out += " TargetMode=\"" + r.mode + "\"";
    out += "/>";
  }
  return out + "</Relationships>";
}

// A package whose main part `main` has the content type `type` (".main+xml" added).
std::vector<Member> package_of(std::string main, std::string_view type, std::string main_xml) {
  // The order is relied on by tests that patch a member: 0 is the content types, 1 the package
  // relationships, 2 the main part. The Override is the sole entry that gives the main part its
  // type; "wordprocessingml.document" ends up as
  // "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml".
  return {{"[Content_Types].xml",
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Override PartName=\"/" +
               main + "\" ContentType=\"application/vnd.openxmlformats-officedocument." +
               std::string(type) + ".main+xml\"/></Types>"},
          {"_rels/.rels", rels({{"rId1", "officeDocument", main}})},
          {main, std::move(main_xml)}};
}

// Failures to open the package and failures to read its parts come back through the same
// PackageError, so a test that expects Refused does not tell which of the two steps refused.
std::expected<OfficeText, PackageError> read(OfficeKind kind, const std::vector<Member>& members) {
  // Declared before the package so that it is destroyed after it; the bytes stay in place for as
  // long as the package may read them. The result holds strings of its own and can outlive both.
  const std::string bytes = make_zip(members);
  auto package = OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(bytes)));
  if (!package) return std::unexpected(package.error());
  return read_office_package(kind, **package);
}

std::vector<Member> word_members(std::string_view body) {
  return package_of("word/document.xml", "wordprocessingml.document",
                    "<w:document " + std::string(kW) + "><w:body>" + std::string(body) +
                        "</w:body></w:document>");
}

// TW_TRY passes a PackageError straight on to the caller. On success std::get would throw if the
// reader had answered with another kind's shape, which fails the test.
std::expected<WordText, PackageError> word(std::string_view body) {
  auto text = TW_TRY(read(OfficeKind::Word, word_members(body)));
  return std::get<WordText>(std::move(text.shape));
}

// The text is not escaped, which lets cases send entities and CDATA through to the XML reader; a
// literal & or < has to be written as a reference by the caller.
std::string para(std::string_view text) {
  return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

// A table becomes the marker "<table>", so one comparison checks the order of blocks as well as
// the paragraph texts.
std::vector<std::string> paragraphs(const WordText& w) {
  std::vector<std::string> out;
  for (const WordBlock& b : w.blocks)
    out.push_back(std::holds_alternative<WordParagraph>(b.shape)
                      ? std::get<WordParagraph>(b.shape).content
                      : "<table>");
  return out;
}

// The same w:tab element is a character inside a run but a mere definition inside w:tabs, so it is
// read by where it stands. A Choice and its Fallback carry the same content twice: reading both
// would show "box" and "box again", yet a Fallback with no Choice before it is the sole copy and
// must be read. Blank includes U+3000, the ideographic space, not just ASCII spaces.
TEST(WordPlain, ParagraphTextKeepsTabsAndBreaksButNotTabStopsOrFallbacks) {
  struct Case {
    std::string_view name;
    std::string body;
    std::vector<std::string> want;
  } cases[] = {
      {"tab and break",
       "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r></w:p>",
       {"a\tb\nc"}},
      {"tab stop definitions",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
       "<w:r><w:t>x</w:t></w:r></w:p>",
       {"x"}},
      {"blank paragraphs dropped, text not trimmed",
       "<w:p/>" + para("  ") + para(" a ") + "<w:p><w:r><w:t>\u3000</w:t></w:r></w:p>",
       {" a "}},
      {"text outside t is not text", "<w:p><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>", {}},
      {"references",
       "<w:p><w:r><w:t>&lt;&#x4E2D;&amp;<![CDATA[<c>]]></w:t></w:r></w:p>",
       {"<\xE4\xB8\xAD&<c>"}},
      {"fallback after a choice skipped",
       "<w:p><mc:AlternateContent "
       "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
       "<mc:Choice Requires=\"wps\"><w:t>box</w:t></mc:Choice>"
       "<mc:Fallback><w:t>box again</w:t></mc:Fallback></mc:AlternateContent></w:p>",
       {"box"}},
      {"fallback alone read",
       "<w:p><mc:AlternateContent "
       "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
       "<mc:Fallback><w:t>only</w:t></mc:Fallback></mc:AlternateContent></w:p>",
       {"only"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = word(c.body);
    ASSERT_TRUE(w);
    EXPECT_EQ(paragraphs(*w), c.want);
    // Leaving out blank paragraphs, field instructions or a duplicate fallback is not a loss, so
    // none of these cases may set the flag.
    EXPECT_FALSE(w->truncated);
  }
}

TEST(WordPlain, TablesGiveRowsOfCellTextsWithinTheirLimits) {
  const auto cell = [](std::string_view inner) {
    return "<w:tc>" + std::string(inner) + "</w:tc>";
  };
  // a, (empty), b in one cell; a nested table joins the outer cell, one paragraph per line.
  const std::string nested =
      "<w:tbl><w:tr>" + cell(para("n1")) + cell(para("n2")) + "</w:tr></w:tbl>";
  // An empty paragraph between two texts leaves an empty line, giving "a\n\nb", while one at the
  // start of a cell adds nothing, giving "x". The nested table brings no block and no row of its
  // own: its cells n1 and n2 become further lines of the outer cell after "o".
  auto w = word(para("before") + "<w:tbl><w:tr>" + cell(para("a") + "<w:p/>" + para("b")) +
                cell("<w:p/>" + para("x")) + cell(para("o") + nested) + "</w:tr></w:tbl>");
  ASSERT_TRUE(w);
  ASSERT_EQ(w->blocks.size(), 2u);
  const auto& table = std::get<WordTable>(w->blocks[1].shape).content;
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0], (std::vector<std::string>{"a\n\nb", "x", "o\nn1\nn2"}));
  EXPECT_FALSE(w->truncated);

  // Passes both table limits at once: the first row has 70 cells against kWordMaxRowCells (64),
  // and 1 + 599 rows make 600 against kWordMaxTableRows (500). Cells are numbered from 0, so the
  // last one kept, at index 63, reads "63".
  std::string wide = "<w:tbl><w:tr>";
  for (int i = 0; i < 70; ++i) wide += cell(para(std::to_string(i)));
  wide += "</w:tr>";
  for (int i = 0; i < 599; ++i) wide += "<w:tr>" + cell(para("r")) + "</w:tr>";
  wide += "</w:tbl>";
  w = word(wide);
  ASSERT_TRUE(w);
  const auto& big = std::get<WordTable>(w->blocks.at(0).shape).content;
  EXPECT_EQ(big.size(), 500u);
  EXPECT_EQ(big[0].size(), 64u);
  EXPECT_EQ(big[0][63], "63");
  EXPECT_TRUE(w->truncated);
}

TEST(WordPlain, BlockAndTextBudgetsCutAndSetTruncated) {
  std::string many;
  // Every text is followed by an empty paragraph to show that blanks use up no blocks. Of the
  // 2,100 texts the first 2,000 fit, ending at p1999; if blanks counted, the list would already
  // end at p999.
  for (int i = 0; i < 2100; ++i) many += para("p" + std::to_string(i)) + "<w:p/>";
  auto w = word(many);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->blocks.size(), 2000u);
  EXPECT_EQ(paragraphs(*w).back(), "p1999");
  EXPECT_TRUE(w->truncated);

  // The budget ends one byte into a three-byte character: that character goes, and the one
  // byte left holds no later character either.
  const std::string filler(kWordTextBudget - 1, 'a');
  // The filler takes 249,999 of the 250,000 bytes. The next character needs three, so it is
  // dropped whole along with "tail", and the second paragraph, also three bytes, does not fit into
  // the last byte and yields no block, not even an empty one.
  w = word(para(filler + "\xE4\xB8\xAD" + "tail") + para("\xE4\xB8\xAD"));
  ASSERT_TRUE(w);
  ASSERT_EQ(w->blocks.size(), 1u);
  // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both strings, about
  // 250,000 bytes each.
  EXPECT_TRUE(paragraphs(*w)[0] == filler);
  EXPECT_TRUE(w->truncated);
}

TEST(OfficePlain, PartsAreWalkedStrictly) {
  // Opens all levels before closing any, so the depth equals the count. With the root and body,
  // 126 levels reach exactly kPlainPartDepth (128) and pass, and 127 make 129 and fail.
  const auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) open += "<w:x>", close += "</w:x>";
    return open + close;
  };
  // An empty `error` means the document must be read. Depth is the one case here that answers
  // Limit; malformed or unexpected markup answers Refused, so callers can tell a file that is too
  // deep from one that is not acceptable.
  struct Case {
    std::string_view name;
    std::string document;
    std::optional<PackageError> error;
  } cases[] = {
      // The root and body make two levels.
      {"128 levels",
       "<w:document " + std::string(kW) + "><w:body>" + nested(126) + "</w:body></w:document>",
       std::nullopt},
      {"129 levels",
       "<w:document " + std::string(kW) + "><w:body>" + nested(127) + "</w:body></w:document>",
       PackageError::Limit},
      {"document type", "<!DOCTYPE d><w:document " + std::string(kW) + "/>", PackageError::Refused},
      {"processing instruction", "<w:document " + std::string(kW) + "><?pi x?></w:document>",
       PackageError::Refused},
      {"wrong root", "<w:settings " + std::string(kW) + "/>", PackageError::Refused},
      {"root in another namespace", "<w:document xmlns:w=\"urn:other\"/>", PackageError::Refused},
      {"text outside the root", "<w:document " + std::string(kW) + "/>x", PackageError::Refused},
      {"unknown entity",
       "<w:document " + std::string(kW) + "><w:body>" + para("&nbsp;") + "</w:body></w:document>",
       PackageError::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read(OfficeKind::Word,
                    package_of("word/document.xml", "wordprocessingml.document", c.document));
    if (c.error) {
      // Must be an ASSERT: calling error() on a result that holds a value is undefined. It also
      // ends the whole test, so later cases do not run after such a failure.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error);
    } else {
      EXPECT_TRUE(got);
    }
  }
  // A macro-enabled main part is not a Word document.
  auto macro = read(OfficeKind::Word,
                    package_of("word/document.xml", "wordprocessingml.document.macroEnabled",
                               "<w:document " + std::string(kW) + "/>"));
  ASSERT_FALSE(macro);
  EXPECT_EQ(macro.error(), PackageError::Refused);
}

// ---- Excel ----

struct Sheet {
  std::string name;
  std::string xml;  // the sheetData content; empty with `type` "chartsheet" for a chart sheet
  std::string type = "worksheet";
  std::string extra = "";  // attributes of the sheet element
};

// Leaving `strings` out omits both the shared-strings part and its relationship, which differs
// from an empty list, where the part exists with no items. After the three members of package_of
// come the workbook's relationships at index 3, the sheets from index 4 in list order, and the
// shared strings last.
std::vector<Member> workbook(const std::vector<Sheet>& sheets,
                             std::optional<std::vector<std::string>> strings = std::nullopt) {
  std::string list;
  std::vector<Rel> wb_rels;
  std::vector<Member> parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Sheet ids start at rId10, which keeps them clear of the rId2 given to the shared strings
    // below.
    const std::string id = "rId" + std::to_string(i + 10);
    const std::string target = "worksheets/sheet" + std::to_string(i + 1) + ".xml";
    list += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + std::to_string(i + 1) +
            "\" r:id=\"" + id + "\" " + sheets[i].extra + "/>";
    wb_rels.push_back({id, sheets[i].type, target});
    // A chart sheet gets a worksheet-shaped part too; the relationship type alone marks it as a
    // chart sheet.
    parts.push_back({"xl/" + target, "<worksheet " + std::string(kS) + "><sheetData>" +
                                         sheets[i].xml + "</sheetData></worksheet>"});
  }
  if (strings) {
    std::string sst = "<sst " + std::string(kS) + ">";
    for (const std::string& s : *strings) sst += "<si><t>" + s + "</t></si>";
    parts.push_back({"xl/sharedStrings.xml", sst + "</sst>"});
    wb_rels.push_back({"rId2", "sharedStrings", "sharedStrings.xml"});
  }
  auto members = package_of(
      "xl/workbook.xml", "spreadsheetml.sheet",
      "<workbook " + std::string(kS) +
          " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
          "<sheets>" +
          list + "</sheets></workbook>");
  members.push_back({"xl/_rels/workbook.xml.rels", rels(wb_rels)});
  for (auto& p : parts) members.push_back(std::move(p));
  return members;
}

std::expected<ExcelText, PackageError> excel(const std::vector<Member>& members) {
  auto text = TW_TRY(read(OfficeKind::Excel, members));
  return std::get<ExcelText>(std::move(text.shape));
}

// An empty `ref` or `type` leaves the attribute out, which is how the tests reach the reader's
// rules for cells without a reference or type.
std::string c(std::string_view ref, std::string_view value, std::string_view type = "") {
  std::string out = "<c";
  if (!ref.empty()) out += " r=\"" + std::string(ref) + "\"";
  if (!type.empty()) out += " t=\"" + std::string(type) + "\"";
  return out + "><v>" + std::string(value) + "</v></c>";
}

// Writes no r attribute, so the row's number has to come from its position.
std::string row(std::string_view cells) { return "<row>" + std::string(cells) + "</row>"; }

TEST(ExcelPlain, CellsLandInTheirColumnsAndRowsKeepTheirNumbers) {
  // A row without r follows the one before it, so 10 is followed by 11, and "+13" is accepted as
  // 13. "a11" has no upper-case letter and so names no column; it takes the next free one, A, and
  // the cell without a reference takes B. In row 13 a boolean other than 0 or 1 keeps its text
  // "2", and the shared index " 1 " is read despite its spaces. BL is 2 * 26 + 12 = 64, index 63
  // and the last column kept; BM at index 64 is dropped.
  const std::string data =
      "<row r=\"10\">" + c("A10", "a") + c("C10", "c") + "</row>" +  // gap filled
      "<row>" + c("a11", "x") + c("", "y") + "</row>" +              // no upper-case letter
      "<row r=\"+13\">" + c("B13", "1", "b") + c("C13", "0", "b") + c("D13", "2", "b") +
      c("E13", "1", "n") + c("F13", " 1 ", "s") + "</row>" +
      "<row r=\"14\"></row>" +  // no cells: absent
      "<row r=\"15\">" + c("BL15", "last") + c("BM15", "past") + "</row>" +
      "<row r=\"16\"><c r=\"A16\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
      "</row>";
  auto x = excel(workbook({{"S", data}}, std::vector<std::string>{"zero", "one"}));
  ASSERT_TRUE(x);
  ASSERT_EQ(x->sheets.size(), 1u);
  const auto& rows = x->sheets[0].rows;
  // Rows 10, 11, 13, 15 and 16: row 14 has no cells and is left out, yet the later rows keep their
  // own numbers.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].number, 10u);
  EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(rows[1].number, 11u);
  EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(rows[2].number, 13u);
  EXPECT_EQ(rows[2].cells, (std::vector<std::string>{"", "TRUE", "FALSE", "2", "1", "one"}));
  EXPECT_EQ(rows[3].number, 15u);
  EXPECT_EQ(rows[3].cells.size(), 64u);
  EXPECT_EQ(rows[3].cells[63], "last");
  EXPECT_EQ(rows[4].cells, std::vector<std::string>{"inline"});
  EXPECT_TRUE(x->truncated);  // the cell in BM

  // The first row without r is 1; rows over the 500th lose their cells.
  std::string tall;
  // Neither rows nor cells carry a reference, so numbering runs purely by position, and 502 rows
  // pass kExcelMaxRows (500) by two.
  for (int i = 0; i < 502; ++i) tall += "<row>" + c("", "v") + "</row>";
  x = excel(workbook({{"T", tall}}));
  ASSERT_TRUE(x);
  EXPECT_EQ(x->sheets[0].rows.size(), 500u);
  EXPECT_EQ(x->sheets[0].rows.front().number, 1u);
  EXPECT_TRUE(x->truncated);
}

TEST(ExcelPlain, SheetListFollowsTheWorkbook) {
  // A hidden sheet is listed like any other. The chart sheet is left out of the result but still
  // uses one of the places under kExcelMaxSheets.
  std::vector<Sheet> sheets = {{"Hidden", c("A1", "h"), "worksheet", "state=\"hidden\""},
                               {"Chart", "", "chartsheet"}};
  // Makes 2 + 38 = 40 entries. The first 32 are Hidden, Chart and S0 to S29; without the chart
  // that leaves 31 sheets, and the 8 entries past the limit set the flag.
  for (int i = 0; i < 38; ++i) sheets.push_back({"S" + std::to_string(i), c("A1", "v")});
  auto x = excel(workbook(sheets));
  ASSERT_TRUE(x);
  // 32 entries listed, the chart sheet among them but not shown.
  ASSERT_EQ(x->sheets.size(), 31u);
  EXPECT_EQ(x->sheets[0].name, "Hidden");
  EXPECT_EQ(x->sheets[1].name, "S0");
  EXPECT_TRUE(x->truncated);
}

// One bad reference anywhere refuses the file instead of leaving an empty cell or skipping a
// sheet, so a wrong value is not shown as if it were the document's. With the strings "a" and "b"
// the valid indexes are 0 and 1, so 2 is the first one refused.
TEST(ExcelPlain, BadReferencesRefuseTheWholeFile) {
  struct Case {
    std::string_view name;
    std::vector<Member> members;
  };
  auto missing_rel = workbook({{"A", row(c("A1", "v"))}});
  // Index 3 is the workbook's relationships part. The workbook still lists rId10, and now nothing
  // answers to it.
  missing_rel[3].data = rels({});  // the workbook's relationships lose the sheet
  auto no_name = workbook({{"A", row(c("A1", "v"))}});
  // Index 2 is the workbook itself. The rId10 relationship is still there, leaving the missing
  // name attribute as the defect under test.
  no_name[2].data = "<workbook " + std::string(kS) +
                    "><sheets><sheet r:id=\"rId10\" "
                    "xmlns:r=\"urn:r\"/></sheets></workbook>";
  Case cases[] = {
      {"index equal to the count",
       workbook({{"A", row(c("A1", "2", "s"))}}, std::vector<std::string>{"a", "b"})},
      {"index not a number",
       workbook({{"A", row(c("A1", "x", "s"))}}, std::vector<std::string>{"a"})},
      {"no shared strings", workbook({{"A", row(c("A1", "0", "s"))}})},
      {"sheet id without relationship", missing_rel},
      {"sheet without name", no_name},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto x = excel(k.members);
    ASSERT_FALSE(x);
    EXPECT_EQ(x.error(), PackageError::Refused);
  }
}

TEST(ExcelPlain, ASheetOverThePartLimitEndsTheReadOnlyAfterAnotherSheet) {
  // One byte over kPartEntryBytes before the surrounding tags are added, so the part is too large
  // whatever the markup around it.
  const std::string huge(kPartEntryBytes + 1, ' ');
  auto members = workbook({{"A", c("A1", "1")}, {"B", c("A1", "2")}, {"C", c("A1", "3")}});
  // Index 6 is the third sheet, since the sheets start at 4. A and B are already read by then, so
  // they are kept and the result is marked truncated.
  members[6].data = "<worksheet " + std::string(kS) + ">" + huge + "</worksheet>";
  auto x = excel(members);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->sheets.size(), 2u);
  EXPECT_TRUE(x->truncated);

  members = workbook({{"A", c("A1", "1")}, {"B", c("A1", "2")}});
  // Index 4 is the first sheet. With nothing read before it there is no partial result to give, so
  // the call fails with Limit even though B is small.
  members[4].data = "<worksheet " + std::string(kS) + ">" + huge + "</worksheet>";
  x = excel(members);
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error(), PackageError::Limit);
}

TEST(ExcelPlain, SharedStringsReadEveryTextRunOfAnItem) {
  // The bare si still yields an empty string: cells refer to items by position, and skipping it
  // would move "bc" from index 2 to 1.
  auto strings = read_shared_strings(
      "<sst " + std::string(kS) +
      "><si><t>a</t></si><si/><si><r><t>b</t></r><r><t>c</t></r><rPh><t>d</t></rPh></si></sst>");
  ASSERT_TRUE(strings);
  // The phonetic reading (rPh) is no part of the text.
  EXPECT_EQ(*strings, (std::vector<std::string>{"a", "", "bc"}));
  std::string many = "<sst " + std::string(kS) + ">";
  // The <= makes 500,001 items, one over the limit. Too many strings is an error and not a cut
  // with a flag, unlike too many rows or slides.
  for (std::size_t i = 0; i <= kSharedStringsMax; ++i) many += "<si/>";
  auto over = read_shared_strings(many + "</sst>");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), PackageError::Limit);
}

// ---- PowerPoint ----

std::vector<Member> deck(const std::vector<std::string>& slides, std::string_view list_extra = "",
                         std::string_view ext = "") {
  // `list_extra` is added inside the slide list after the generated entries, for malformed ones;
  // `ext` goes into the extension list after it, outside the real slide list.
  std::string list;
  std::vector<Rel> deck_rels;
  std::vector<Member> parts;
  for (std::size_t i = 0; i < slides.size(); ++i) {
    const std::string id = "rId" + std::to_string(i + 10);
    const std::string target = "slides/slide" + std::to_string(i + 1) + ".xml";
    // Numeric slide ids start at 256, the lowest the format allows. The slide part is found
    // through r:id, not through this number.
    list += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"" + id + "\"/>";
    deck_rels.push_back({id, "slide", target});
    parts.push_back({"ppt/" + target, "<p:sld " + std::string(kP) + "><p:cSld><p:spTree>" +
                                          slides[i] + "</p:spTree></p:cSld></p:sld>"});
  }
  auto members = package_of("ppt/presentation.xml", "presentationml.presentation",
                            "<p:presentation " + std::string(kP) + "><p:sldIdLst>" + list +
                                std::string(list_extra) + "</p:sldIdLst><p:extLst>" +
                                std::string(ext) + "</p:extLst></p:presentation>");
  members.push_back({"ppt/_rels/presentation.xml.rels", rels(deck_rels)});
  for (auto& p : parts) members.push_back(std::move(p));
  return members;
}

std::expected<PowerPointText, PackageError> slides(const std::vector<Member>& members) {
  auto text = TW_TRY(read(OfficeKind::PowerPoint, members));
  return std::get<PowerPointText>(std::move(text.shape));
}

TEST(PowerPointPlain, SlidesGiveTheirNonBlankParagraphsInListOrder) {
  // A section list holds sldId elements of its own, in another namespace and without r:id. Taking
  // them for slides would add entries or refuse the file, since an entry without a relationship id
  // is refused.
  const std::string sections =
      "<p:ext uri=\"x\"><p14:sectionLst xmlns:p14=\"urn:p14\"><p14:section name=\"s\">"
      "<p14:sldIdLst><p14:sldId id=\"256\"/></p14:sldIdLst></p14:section></p14:sectionLst>"
      "</p:ext>";
  // Runs of one paragraph are joined with nothing between them, so the space in "Title two" comes
  // from the second run. The second slide has no text but still gets an empty list, which keeps
  // positions in the result equal to slide positions.
  auto d =
      slides(deck({"<a:p><a:r><a:t>Title</a:t></a:r><a:r><a:t> two</a:t></a:r></a:p>"
                   "<a:p><a:r><a:t> </a:t></a:r></a:p><a:p/><a:p><a:r><a:t>x</a:t></a:r></a:p>",
                   ""},
                  "", sections));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->slides.size(), 2u);
  EXPECT_EQ(d->slides[0], (std::vector<std::string>{"Title two", "x"}));
  EXPECT_TRUE(d->slides[1].empty());
  EXPECT_FALSE(d->truncated);

  // Empty slides count towards kPptMaxSlides: 200 give 150 empty lists and the flag.
  d = slides(deck(std::vector<std::string>(200, "")));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->slides.size(), 150u);
  EXPECT_TRUE(d->truncated);

  // An id whose relationship is missing, and an entry without one, refuse the file.
  for (std::string_view extra : {"<p:sldId id=\"300\" r:id=\"rId99\"/>", "<p:sldId id=\"300\"/>"}) {
    auto bad = slides(deck({""}, extra));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), PackageError::Refused);
  }
}

// ---- The entry and the answer ----

TEST(OfficeReadEntry, RefusesOtherExtensionsAndRenamedPackagesAndWritesItsAnswer) {
  testing::TempDir dir;
  // The stream is a temporary, so the file is flushed and closed at the end of that statement,
  // before the path is returned and read.
  const auto put = [&](std::string_view name, const std::vector<Member>& members) {
    std::ofstream(dir / name, std::ios::binary) << make_zip(members);
    return dir / name;
  };
  const auto doc =
      word_members(para("Hi") + "<w:tbl><w:tr><w:tc>" + para("c") + "</w:tc></w:tr></w:tbl>");
  // The upper-case extension shows that case is ignored when the kind is chosen.
  auto ok = office_read_entry(put("a.DOCX", doc));
  ASSERT_TRUE(ok) << ok.error().message;
  // Compared as one string, so the order of keys is fixed as well as the values: "kind", then the
  // list, then "truncated".
  EXPECT_EQ(record_json(*ok).dump(),
            R"({"kind":"word","blocks":[{"kind":"paragraph","content":"Hi"},)"
            R"({"kind":"table","content":[["c"]]}],"truncated":false})");

  // Neither the row nor the cell has a reference, so the answer places them at row 1 and the first
  // column.
  auto sheet = office_read_entry(put("b.xlsx", workbook({{"S", "<row>" + c("", "v") + "</row>"}})));
  ASSERT_TRUE(sheet) << sheet.error().message;
  EXPECT_EQ(record_json(*sheet).dump(),
            R"({"kind":"excel","sheets":[{"name":"S","rows":[{"number":1,"cells":["v"]}]}],)"
            R"("truncated":false})");
  auto show = office_read_entry(put("c.pptx", deck({"<a:p><a:r><a:t>t</a:t></a:r></a:p>"})));
  ASSERT_TRUE(show) << show.error().message;
  EXPECT_EQ(record_json(*show).dump(),
            R"({"kind":"powerPoint","slides":[["t"]],"truncated":false})");

  // The .docm file holds the same members that were accepted as a.DOCX, so its extension alone
  // refuses it. The other two have a known extension over a package of another kind, so the
  // content has to agree with the name.
  for (const std::string& path :
       {put("a.docm", doc), put("renamed.docx", deck({""})), put("renamed.xlsx", doc)}) {
    SCOPED_TRACE(path);
    auto refused = office_read_entry(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kOpenFormatRefused);
  }
  // With the root and body this makes 202 levels, over kPlainPartDepth. The entry must report it
  // with the limit text and not the refusal text used for the files above.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<w:x>";
  for (int i = 0; i < 200; ++i) deep += "</w:x>";
  auto limit = office_read_entry(put("deep.docx", word_members(deep)));
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error().message, kOfficePreviewLimit);
}

}  // namespace
}  // namespace tw::office
