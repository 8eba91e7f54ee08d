// Packages made in memory, each one rule away from a plain document that passes.
#include "core/office/screen/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/fs/positioned.h"
#include "core/package/zip_testing.h"

namespace tw::office {
namespace {

using package::testing::make_zip;
using package::testing::Member;

// The declarations beneath almost all the cases. Names ending in .xml, .rels or .vml are read
// whatever is declared here, so these types matter for the other extensions: png is declared as an
// image and dat is not declared, so neither is read as XML. The text must end in "</Types>",
// because one case inserts an Override exactly 8 characters before the end.
constexpr std::string_view kTypes =
    R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Default Extension="png" ContentType="image/png"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";

// Takes whole Relationship elements and inserts them unescaped, so a case can hand over any
// attributes, including ones that cannot be read.
std::string rels(std::string_view relationships) {
  return std::string(
             R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)") +
         std::string(relationships) + "</Relationships>";
}

// The body goes in as raw markup, which lets cases place processing instructions or refused
// elements in it. The w prefix does not matter to the screening, which compares local names.
std::string document(std::string_view body) {
  return std::string(
             R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)") +
         std::string(body) + "</w:body></w:document>";
}

// The cells land inside a single row. Elements that do not belong there, such as externalData, are
// still found, since the scan looks at names and not at where they stand.
std::string sheet(std::string_view cells) {
  return std::string(
             R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1">)") +
         std::string(cells) + "</row></sheetData></worksheet>";
}

// The package that must pass, and the base the cases alter. The image's data is no real picture:
// png is declared as image/png, so the screening looks only at its name. If this package stopped
// passing, the Refuse cases would no longer show which rule refused them.
std::vector<Member> plain_package() {
  return {{"[Content_Types].xml", std::string(kTypes)},
          {"_rels/.rels", rels(R"(<Relationship Id="rId1" Type="t" Target="word/document.xml"/>)")},
          {"word/document.xml", document("<w:p><w:r><w:t>Hello</w:t></w:r></w:p>")},
          {"word/_rels/document.xml.rels",
           rels(R"(<Relationship Id="rId2" Type="t" Target="media/image1.png"/>)")},
          {"word/media/image1.png", "not read"}};
}

// The bytes and the reader are kept in locals so that they outlive the archive opened over them. A
// zip that does not open counts as Refuse, so a Pass shows that the package both opened and was
// screened, while a Refuse can come from either stage.
Screening screen(const std::vector<Member>& members) {
  const std::string bytes = make_zip(members);
  auto reader = fs::bytes_reader(bytes);
  auto archive = package::ZipPackage::open(*reader, false);
  if (!archive) return Screening::Refuse;
  return screen_office_package(*archive);
}

std::vector<Member> with(std::vector<Member> members, Member extra) {
  members.push_back(std::move(extra));
  return members;
}

// Names are compared exactly, and a name that is not found leaves the package as it was, so a
// misspelt one would quietly test the plain package. The data is moved into the match, so at most
// one member may bear the name.
std::vector<Member> replaced(std::vector<Member> members, std::string_view name, std::string data) {
  for (Member& m : members)
    if (m.name == name) m.data = std::move(data);
  return members;
}

std::vector<Member> document_with(std::string_view body) {
  return replaced(plain_package(), "word/document.xml", document(body));
}
// Supplies Id and Type itself, leaving Target and TargetMode to the case; an empty string
// therefore makes a relationship without a target. The image's relationship is replaced, so this
// is the only one in that part.
std::vector<Member> relationship(std::string_view attributes) {
  return replaced(plain_package(), "word/_rels/document.xml.rels",
                  rels("<Relationship Id=\"rId9\" Type=\"t\" " + std::string(attributes) + "/>"));
}
// No workbook part is needed around the sheet: the screening reads each .xml member by its name,
// whether or not a relationship leads to it.
std::vector<Member> with_sheet(std::string_view cells) {
  return with(plain_package(), {"xl/worksheets/sheet1.xml", sheet(cells)});
}

// Each row changes the plain package in one respect and goes through zip writing, opening and
// screening. Allowed neighbours sit beside the refused ones, such as TargetMode "Internal" beside
// "internal", so that a rule made too strict fails here as well as one made too loose.
TEST(ScreenOfficePackage, RefusesWhatCouldRunFetchOrEvaluate) {
  struct Case {
    const char* what;
    std::vector<Member> members;
    Screening expected;
  };
  // Some rows depend on how the scan gathers text. In WEBSER<!-- -->VICE(A1) the comment is
  // skipped and both pieces are appended, so the end tag tests WEBSERVICE(A1). After the empty
  // shared f, HYPERLINK and the later 1 are gathered as HYPERLINK1 and refused at the next end
  // tag. For printer settings, 10 KiB is 10240 bytes and 300 KiB is 307200, on either side of the
  // limit of 262144.
  const std::vector<Case> cases = {
      {"a plain document", plain_package(), Screening::Pass},
      {"a page number field",
       document_with("<w:p><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>"), Screening::Refuse},
      {"a simple field", document_with(R"(<w:p><w:fldSimple w:instr="PAGE"/></w:p>)"),
       Screening::Refuse},
      {"an imported chunk", document_with(R"(<w:altChunk r:id="rId5"/>)"), Screening::Refuse},
      {"an object", document_with("<w:p><w:r><w:object/></w:r></w:p>"), Screening::Refuse},
      {"a document type",
       replaced(plain_package(), "word/document.xml", "<!DOCTYPE x>" + document("")),
       Screening::Refuse},
      {"a processing instruction", document_with("<?mso-application progid?>"), Screening::Refuse},
      {"malformed XML", replaced(plain_package(), "word/document.xml", "<w:document><w:body>"),
       Screening::Refuse},
      // Relationships.
      {"an external hyperlink",
       relationship(R"(Target="https://example.com/" TargetMode="External")"), Screening::Refuse},
      {"an internal mode in lower case", relationship(R"(Target="a.xml" TargetMode="internal")"),
       Screening::Refuse},
      {"an internal mode that cannot be read",
       relationship(R"(Target="a.xml" TargetMode="Int&bogus;")"), Screening::Refuse},
      {"an explicit internal mode", relationship(R"(Target="a.xml" TargetMode="Internal")"),
       Screening::Pass},
      {"no target", relationship(""), Screening::Refuse},
      {"a relative target upwards", relationship(R"(Target="../media/image1.png")"),
       Screening::Pass},
      {"a percent-encoded target", relationship(R"(Target="media/a%20b.png")"), Screening::Refuse},
      {"a drive or scheme", relationship(R"(Target="C:/x.png")"), Screening::Refuse},
      {"a backslash path", relationship(R"(Target="..\x.png")"), Screening::Refuse},
      {"two leading slashes", relationship(R"(Target="//server/share/x.png")"), Screening::Refuse},
      // Formulas.
      {"a plain formula", with_sheet("<c r=\"A4\"><f>SUM(A1:A3)</f><v>6</v></c>"), Screening::Pass},
      {"a table reference", with_sheet("<c><f>SUM(Table1[Amount])</f></c>"), Screening::Refuse},
      {"a DDE link", with_sheet("<c><f>cmd|' /c calc'!A0</f></c>"), Screening::Refuse},
      {"a web service in lower case", with_sheet("<c><f>webservice(\"http://x\")</f></c>"),
       Screening::Refuse},
      {"a name split by a comment", with_sheet("<c><f>WEBSER<!-- -->VICE(A1)</f></c>"),
       Screening::Refuse},
      {"a reference in a formula", with_sheet("<c><f>A1&gt;2</f></c>"), Screening::Refuse},
      {"CDATA in a formula", with_sheet("<c><f><![CDATA[A1]]></f></c>"), Screening::Refuse},
      {"a reference outside formulas", with_sheet("<c t=\"str\"><v>a&amp;b</v></c>"),
       Screening::Pass},
      // An empty f keeps the flag on until the next end tag f: the value is formula text.
      {"values after a shared formula",
       with_sheet("<c><f t=\"shared\" si=\"0\"/><v>HYPERLINK</v></c><c><f>1</f></c>"),
       Screening::Refuse},
      {"a data connection",
       with(plain_package(),
            {"xl/connections.xml", "<connections><connection id=\"1\"/></connections>"}),
       Screening::Refuse},
      {"external data", with_sheet("<c><v>1</v></c><externalData/>"), Screening::Refuse},
      // Names.
      {"a macro project", with(plain_package(), {"xl/vbaProject.bin", "x"}), Screening::Refuse},
      {"an OLE object", with(plain_package(), {"word/embeddings/oleObject1.bin", "x"}),
       Screening::Refuse},
      {"a control", with(plain_package(), {"xl/activeX/activeX1.xml", "<ax/>"}), Screening::Refuse},
      {"an external link",
       with(plain_package(), {"xl/externalLinks/externalLink1.xml", "<externalLink/>"}),
       Screening::Refuse},
      {"an add-in", with(plain_package(), {"word/webextensions/webextension1.xml", "<we/>"}),
       Screening::Refuse},
      {"a query table", with(plain_package(), {"xl/queryTables/queryTable1.xml", "<q/>"}),
       Screening::Refuse},
      {"printer settings of 10 KiB",
       with(plain_package(),
            {"xl/printerSettings/printerSettings1.bin", std::string(10 << 10, 'p')}),
       Screening::Pass},
      {"printer settings of 300 KiB",
       with(plain_package(),
            {"xl/printerSettings/printerSettings1.bin", std::string(300 << 10, 'p')}),
       Screening::Refuse},
      {"printer settings without digits",
       with(plain_package(), {"xl/printerSettings/printerSettings.bin", "p"}), Screening::Refuse},
      {"names that differ in letter case", with(plain_package(), {"Word/document.xml", "<a/>"}),
       Screening::Refuse},
      {"a leading slash", with(plain_package(), {"/word/x.xml", "<a/>"}), Screening::Refuse},
      {"two slashes in a row", with(plain_package(), {"word//x.xml", "<a/>"}), Screening::Refuse},
      {"a dot segment", with(plain_package(), {"word/./x.xml", "<a/>"}), Screening::Refuse},
      {"a colon in a name", with(plain_package(), {"word/x:y.png", "x"}), Screening::Refuse},
      // Parts read because they are declared XML, and VML drawings.
      {"an XML part under another extension",
       with(replaced(plain_package(), "[Content_Types].xml",
                     std::string(kTypes).insert(
                         kTypes.size() - 8,
                         R"(<Override PartName="/word/data.dat" ContentType="application/xml"/>)")),
            {"word/data.dat", document("<w:fldSimple/>")}),
       Screening::Refuse},
      {"a part of another extension not declared XML",
       with(plain_package(), {"word/data.dat", "<w:fldSimple/>"}), Screening::Pass},
      {"a VML drawing with a relationship out",
       with(plain_package(), {"xl/drawings/vmlDrawing1.vml", "<xml><Relationship/></xml>"}),
       Screening::Refuse},
      {"a VML drawing",
       with(plain_package(), {"xl/drawings/vmlDrawing1.vml", "<xml><shape/></xml>"}),
       Screening::Pass},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(screen(c.members), c.expected) << c.what;
}

// Here opening itself must fail, so the screening is never reached. The screen helper would report
// this as Refuse and hide the difference.
TEST(ScreenOfficePackage, RefusesWhatIsNotAPackage) {
  const std::string text = "not a zip archive";
  auto reader = fs::bytes_reader(text);
  EXPECT_FALSE(package::ZipPackage::open(*reader, false).has_value());
}

// The tags take 3 + 4 = 7 characters, so each big part is exactly 13 MiB. Three make 39 MiB and
// leave 9 MiB for the small parts; a fourth makes 52 MiB, over the 48 MiB budget. The huge part is
// 16 MiB plus 7 bytes: far below the shared budget, it can only break the limit for a single part.
TEST(ScreenOfficePackage, BudgetCoversAllXmlPartsTogether) {
  // Four parts of 13 MiB each pass one by one but not together (more than 48 MiB).
  const std::string big = "<a>" + std::string((13u << 20) - 7, ' ') + "</a>";
  std::vector<Member> members = plain_package();
  for (int i = 0; i < 3; ++i) members.push_back({"word/big" + std::to_string(i) + ".xml", big});
  EXPECT_EQ(screen(members), Screening::Pass);
  members.push_back({"word/big3.xml", big});
  EXPECT_EQ(screen(members), Screening::Refuse);
  // One part past 16 MiB on its own.
  EXPECT_EQ(screen(with(plain_package(),
                        {"word/huge.xml", "<a>" + std::string(16u << 20, ' ') + "</a>"})),
            Screening::Refuse);
}

// The little-endian 32-bit number at `at`.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  // Lowest byte first: 1000 is 0x3E8, stored as E8 03 00 00. It overwrites in place, so four bytes
  // must already exist from that position on.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST(ScreenOfficePackage, RefusesAPartLongerThanItDeclares) {
  std::vector<Member> members = plain_package();
  // The content is 3 + 994 + 4 = 1001 bytes, one more than the size written into the headers
  // below.
  members.push_back({"word/extra.xml", "<a>" + std::string(1001 - 7, ' ') + "</a>", true});
  std::string bytes = make_zip(members);
  // The member's uncompressed size in its local header and in the central directory: 1000.
  const std::string name = "word/extra.xml";
  // The name stands right after the fixed part of each header, 30 bytes in the local one and 46 in
  // the central directory, so stepping back from it finds the header's start. The signature tells
  // which kind it is, and the size sits at offset 22 or 24. Both are patched so that they agree
  // with each other and only the data contradicts them. The checks on the position come first
  // because the subtraction would wrap below zero.
  for (std::size_t at = 0; (at = bytes.find(name, at)) != std::string::npos; at += name.size()) {
    if (at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0) put32(bytes, at - 30 + 22, 1000);
    if (at >= 46 && bytes.compare(at - 46, 4, "PK\x01\x02") == 0) put32(bytes, at - 46 + 24, 1000);
  }
  auto reader = fs::bytes_reader(bytes);
  auto archive = package::ZipPackage::open(*reader, false);
  // The archive must open with the altered sizes, so that the refusal comes from the screening.
  // The screen helper would not show that difference.
  ASSERT_TRUE(archive);
  EXPECT_EQ(screen_office_package(*archive), Screening::Refuse);
}

TEST(ScreenOfficePackage, TargetRules) {
  EXPECT_FALSE(target_mode_not_internal("Internal"));
  // The comparison is exact: an empty mode and one with a trailing space are not internal either.
  for (std::string_view mode : {"internal", "External", "", "Internal "})
    EXPECT_TRUE(target_mode_not_internal(mode)) << mode;
  // A single leading slash still points into the package; two slashes do not.
  for (std::string_view inside : {"../media/image1.png", "slides/slide2.xml", "/ppt/x.xml"})
    EXPECT_FALSE(target_looks_external(inside)) << inside;
  // One character is enough to refuse: the colon in C:x, the backslash in \\srv\s, the percent
  // sign in a%2e.png, which is never decoded first.
  for (std::string_view outside : {"https://x/", "C:x", "\\\\srv\\s", "//srv/s", "a%2e.png"})
    EXPECT_TRUE(target_looks_external(outside)) << outside;
}

}  // namespace
}  // namespace tw::office
