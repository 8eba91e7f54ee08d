// The zip-based documents: packages written at test time by Python's zipfile, each a small
// variation of a sound office document or EPUB book.
#include "core/kinds/package.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/fs/positioned.h"
#include "core/kinds/epub_book.h"
#include "core/kinds/probe.h"

namespace tw::kinds {
namespace {

using testing::read_text;
using testing::TempDir;

// Writes the packages; each is named for what it shows.
constexpr const char* kMaker = R"PY(
import os, sys, zipfile
out = sys.argv[1]
W = "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"
def rels(*targets, doctype=""):
    body = "".join('<Relationship Id="r%d" Type="%s" Target="%s"/>' % (i, REL, t)
                   for i, t in enumerate(targets))
    return ('<?xml version="1.0"?>' + doctype + '<Relationships xmlns='
            '"http://schemas.openxmlformats.org/package/2006/relationships">' + body +
            '</Relationships>')
def types(*overrides, default=""):
    body = "".join('<Override PartName="/%s" ContentType="%s"/>' % o for o in overrides)
    return ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
            default + body + '</Types>')
DOC = ('<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
       '<w:body/></w:document>')
def write(name, members):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        for member, data in members:
            z.writestr(member, data)
main = ("word/document.xml", W + ".main+xml")
write("good.docx", [("[Content_Types].xml", types(main)), ("_rels/.rels", rels("word/document.xml")),
                    ("word/document.xml", DOC)])
write("capital-rels.docx", [("[Content_Types].xml", types(main)),
                            ("_RELS/.RELS", rels("word/document.xml")), ("word/document.xml", DOC)])
write("two-main.docx", [("[Content_Types].xml", types(main)),
                        ("_rels/.rels", rels("word/document.xml", "word/document.xml")),
                        ("word/document.xml", DOC)])
write("named-twice.docx", [("[Content_Types].xml", types(main, main)),
                           ("_rels/.rels", rels("word/document.xml")), ("word/document.xml", DOC)])
write("default-only.docx", [("[Content_Types].xml", types(
                                default='<Default Extension="xml" ContentType="%s.main+xml"/>' % W)),
                            ("_rels/.rels", rels("word/document.xml")), ("word/document.xml", DOC)])
write("main-case.docx", [("[Content_Types].xml", types(("Word/Document.xml", W + ".main+xml"))),
                         ("_rels/.rels", rels("Word/Document.xml")), ("word/document.xml", DOC)])
write("doctype.docx", [("[Content_Types].xml", types(main)),
                       ("_rels/.rels", rels("word/document.xml", doctype="<!DOCTYPE r>")),
                       ("word/document.xml", DOC)])
write("sheet-root.docx", [("[Content_Types].xml", types(main)),
                          ("_rels/.rels", rels("word/document.xml")),
                          ("word/document.xml", DOC.replace("wordprocessingml", "spreadsheetml"))])

CONTAINER = ('<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
             '<rootfile full-path="%s" media-type="application/oebps-package+xml"/>'
             '</rootfiles></container>')
def opf(refs, media="application/xhtml+xml"):
    return ('<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><manifest>'
            '<item id="c" href="c%%201.xhtml" media-type="%s"/></manifest><spine>' % media +
            '<itemref idref="c"/>' * refs + '</spine></package>')
def book(name, container_path="OEBPS/content.opf", refs=1, media="application/xhtml+xml",
         container=None):
    write(name, [("mimetype", "application/epub+zip"),
                 ("META-INF/container.xml", container or CONTAINER % container_path),
                 ("OEBPS/content.opf", opf(refs, media)), ("OEBPS/c 1.xhtml", "<html/>")])
book("good.epub")
book("other-case.epub", container_path="oebps/CONTENT.opf")
book("5000.epub", refs=5000)
book("5001.epub", refs=5001)
book("images.epub", media="image/png")
book("big-container.epub", container=CONTAINER % "OEBPS/content.opf" + " " * (4 << 20))
def files(name, members):
    write(name, [("mimetype", "application/epub+zip")] + members)
C = CONTAINER % "OEBPS/content.opf"
def pkg(body, root="package", spine_attrs=""):
    return ('<%s xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/">'
            % root + body + '</%s>' % root.split()[0])
MAN = ('<manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>'
       '<item id="s" href="s.svg" media-type="image/svg+xml"/><item id="n" href="n.xhtml"/>'
       '<item id="j" href="j.jpg" media-type="image/jpeg"/>'
       '<item id="nav" href="nav.xhtml" properties="scripted nav" media-type="application/xhtml+xml"/>'
       '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/></manifest>')
SPINE = '<spine%s><itemref idref="c"/><itemref idref="j"/><itemref idref="s"/><itemref idref="n"/></spine>'
META = ('<metadata><dc:title></dc:title><dc:title>  A\n  B &amp; C </dc:title>'
        '<dc:creator>Au</dc:creator><dc:language>zh</dc:language></metadata>')
CONTENT = [("OEBPS/c.xhtml", "<html/>"), ("OEBPS/s.svg", "<svg/>"), ("OEBPS/n.xhtml", "<html/>"),
           ("OEBPS/j.jpg", "jpg"), ("OEBPS/nav.xhtml", "<html/>"), ("OEBPS/toc.ncx", "<ncx/>")]
ENC = ('<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" '
       'xmlns:enc="http://www.w3.org/2001/04/xmlenc#">%s</encryption>')
def method(alg):
    return ('<enc:EncryptedData><enc:EncryptionMethod %s/></enc:EncryptedData>' %
            ('Algorithm="%s"' % alg if alg else ""))
FONTS = method("http://www.idpf.org/2008/embedding") + method("http://ns.adobe.com/pdf/enc#RC")
full = pkg(META + MAN + SPINE % ' toc="ncx" page-progression-direction="rtl"')
files("book.epub", [("META-INF/container.xml", C), ("OEBPS/content.opf", full)] + CONTENT)
files("fonts.epub", [("META-INF/encryption.xml", ENC % FONTS), ("META-INF/container.xml", C),
                     ("OEBPS/content.opf", full)] + CONTENT)
files("drm.epub", [("META-INF/encryption.xml", ENC % (FONTS + method("http://www.w3.org/2001/04/xmlenc#aes256-cbc"))),
                   ("META-INF/container.xml", C), ("OEBPS/content.opf", full)] + CONTENT)
files("no-algorithm.epub", [("META-INF/encryption.xml", ENC % method("")),
                            ("META-INF/container.xml", C), ("OEBPS/content.opf", full)] + CONTENT)
files("no-container.epub", [("OEBPS/content.opf", full)] + CONTENT)
files("cases.epub", [("META-INF/Container.xml", CONTAINER % "OEBPS/Content.opf"),
                     ("oebps/content.opf", full.replace("c.xhtml", "C.XHTML"))] +
                    [(n.replace("OEBPS", "oebps"), d) for n, d in CONTENT])
files("two-rootfiles.epub", [("META-INF/container.xml", C.replace(
          "<rootfile ", '<rootfile full-path="missing.opf"/><rootfile ')),
      ("OEBPS/content.opf", full)] + CONTENT)
files("prefixed.epub", [("META-INF/container.xml", C), ("OEBPS/content.opf",
      full.replace("<package xmlns=", "<opf:package xmlns:opf=").replace("</package>", "</opf:package>"))] + CONTENT)
files("not-package.epub", [("META-INF/container.xml", C),
                           ("OEBPS/content.opf", "<book>" + MAN + SPINE % "" + "</book>")] + CONTENT)
many = '<spine>' + '<itemref idref="c"/>' * 5000 + '<itemref/>' * 3 + '</spine>'
files("5000-book.epub", [("META-INF/container.xml", C), ("OEBPS/content.opf", pkg(MAN + many))] + CONTENT)
files("5001-book.epub", [("META-INF/container.xml", C), ("OEBPS/content.opf",
      pkg(MAN + many.replace("</spine>", '<itemref idref="c"/></spine>')))] + CONTENT)
files("caps-rtl.epub", [("META-INF/container.xml", C), ("OEBPS/content.opf",
      pkg(MAN + SPINE % ' toc="nothing" page-progression-direction="RTL"'))] + CONTENT)
files("missing-ncx.epub", [("META-INF/container.xml", C), ("OEBPS/content.opf",
      pkg(MAN.replace('href="toc.ncx"', 'href="gone.ncx"') + SPINE % ' toc="ncx"'))] + CONTENT)
write("names.zip", [("[Content_Types].xml", "exact"), ("[CONTENT_TYPES].XML", "capitals"),
                    ("A.TXT", "first"), ("a.Txt", "second"), ("Ä.txt", "umlaut"),
                    ("mb.bin", "m" * (1 << 20)), ("mb1.bin", "m" * ((1 << 20) + 1))])
)PY";

// The fixture shares one directory of packages across the suite, since starting Python for each
// test would repeat the same work. A new package is added in the script and then named by a test;
// the file name is the only link between the two.
class Packages : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. With `-c` the script is the program text and
  // the directory arrives as sys.argv[1]. A non-zero exit, or a run not finished within a minute,
  // leaves made_ false.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    testing::Child maker("/usr/bin/python3", {"-c", kMaker, dir_->path()},
                         testing::environment_with({}));
    made_ = maker.wait(std::chrono::minutes(1)) == 0;
    // The failure has to be recorded here, with what the script printed: the tests themselves only
    // skip when made_ is false, and skipped tests alone would let the run pass.
    if (!made_) ADD_FAILURE() << maker.output();
  }
  // The pointer is cleared with the deletion, so that a repeated run of the suite in the same
  // process never sees the old directory.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test reads packages that were not
    // written.
    if (!made_) GTEST_SKIP();
  }
  // Probes `file` as if it were named `as`. Only the extension of `as` picks the claimed type, and
  // the real name plays no part, which lets one package be tried under several claims. `as` must
  // have an extension the table knows, because the lookup is dereferenced directly.
  static bool sniff(std::string_view file, std::string_view as) {
    const std::string bytes = read_text(*dir_ / file);
    auto source = fs::bytes_reader(bytes);
    // substr stops at the end of the string, so a package shorter than kProbeHeadBytes gives its
    // whole content as the head. That is the min(size, kProbeHeadBytes) bytes sniff_content
    // expects. `bytes` must stay alive through the call, as the head is a view into it.
    return sniff_content(*source, std::string_view(bytes).substr(0, kProbeHeadBytes),
                         *kind_by_extension(as), CancelToken());
  }
  static inline TempDir* dir_ = nullptr;
  // Stays false until the script has exited with 0, and SetUp reads it before each test.
  static inline bool made_ = false;
};

TEST_F(Packages, OfficeDocumentsNameExactlyOneMainPartOfTheirType) {
  const struct {
    std::string_view file, as;
    bool ok;
  } cases[] = {
      {"good.docx", "a.docx", true},
      {"good.docx", "a.xlsx", false},  // a word-processing document is no spreadsheet
      {"capital-rels.docx", "a.docx", true},
      {"two-main.docx", "a.docx", false},
      {"named-twice.docx", "a.docx", false},
      {"default-only.docx", "a.docx", false},
      {"main-case.docx", "a.docx", false},  // the main part must exist under its exact name
      {"doctype.docx", "a.docx", false},
      {"sheet-root.docx", "a.docx", false},
      {"good.epub", "a.docx", false},
      {"names.zip", "a.docx", false},
  };
  // The message names both the package and the claim, since good.docx appears under two of them.
  for (const auto& c : cases) EXPECT_EQ(sniff(c.file, c.as), c.ok) << c.file << " as " << c.as;
}

TEST_F(Packages, BooksNameAPackageDocumentWithChapters) {
  const struct {
    std::string_view file;
    bool ok;
  } cases[] = {
      {"good.epub", true},  {"other-case.epub", true}, {"5000.epub", true},
      {"5001.epub", false}, {"images.epub", false},    {"big-container.epub", false},
      {"good.docx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff(c.file, "a.epub"), c.ok) << c.file;
}

// The XML is built in memory, so this test needs neither the fixture nor Python.
TEST(PackageRelationships, TargetsOfOneKindSortedAndBounded) {
  std::string text =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // The full type is a URI, while rel_targets_of_kind is asked for its last segment alone, here
  // "table".
  const std::string table =
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/table";
  // Starting at 1000 keeps every number at four digits, so the order of the names as text is also
  // their numeric order. Counted from 0, "table10" would sort before "table2" and the expected
  // first and last names would be harder to see.
  for (int i = 0; i < 250; ++i)
    text += "<Relationship Id=\"t" + std::to_string(i) + "\" Type=\"" + table +
            "\" Target=\"../tables/table" + std::to_string(1000 + i) + ".xml\"/>";
  // An external target is not a part of the package and must not be listed. Were it sorted in with
  // the others, "http" comes before "xl" and it would turn up as tables.front().
  text += "<Relationship Id=\"x\" Type=\"" + table +
          "\" Target=\"http://example.com/t.xml\" TargetMode=\"External\"/>";
  // This type ends in "Table", so it catches a match by suffix. Its target begins with a slash and
  // is resolved from the package root, giving "xl/pivot/p1.xml".
  text +=
      "<Relationship Id=\"p\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/pivotTable\" Target=\"/xl/pivot/p1.xml\"/></Relationships>";
  // The second argument is the part the relationships belong to. Relative targets start from its
  // folder: from xl/worksheets/, "../tables/table1000.xml" becomes "xl/tables/table1000.xml".
  const auto rels = read_relationships(text, "xl/worksheets/sheet1.xml");
  ASSERT_TRUE(rels);
  const auto tables = rel_targets_of_kind(*rels, "table");
  // 250 tables went in and 200 come out, so the list is cut without an error. The last one kept is
  // 1000 + 199.
  ASSERT_EQ(tables.size(), 200u);
  EXPECT_EQ(tables.front(), "xl/tables/table1000.xml");
  EXPECT_EQ(tables.back(), "xl/tables/table1199.xml");
  EXPECT_EQ(rel_targets_of_kind(*rels, "pivotTable"),
            std::vector<std::string_view>{"xl/pivot/p1.xml"});
  // The kind is compared with its case and as a whole segment: "Table" finds neither the tables
  // nor the pivot table.
  EXPECT_TRUE(rel_targets_of_kind(*rels, "Table").empty());
  // A relationship without its target, and a document type, make the part unreadable.
  EXPECT_FALSE(read_relationships(
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"a\" Type=\"t\"/></Relationships>",
      ""));
  EXPECT_FALSE(
      read_relationships("<!DOCTYPE r><Relationships xmlns=\"http://schemas."
                         "openxmlformats.org/package/2006/relationships\"/>",
                         ""));
}

// One full book is checked field by field, then a table of variants is checked for how opening
// ends, and last come the books whose table of contents or spelling needs a closer look.
TEST_F(Packages, BooksOpenWithTheirChaptersAndTablesOfContents) {
  // Every file is handed over as an EPUB whatever its name, so good.docx reaches epub_open_book
  // and has to be refused for its content. Only `file` is moved from, so `stat` can still be read
  // after it.
  auto open = [](std::string_view name) {
    auto opened = open_regular_file(*dir_ / name);
    EXPECT_TRUE(opened) << name;
    const std::uint64_t size = opened->stat.size;
    return epub_open_book(CheckedFile{std::move(opened->file), size, "application/epub+zip",
                                      ContentKind::Epub, opened->stat});
  };
  // The spine of this book is c, j, s, n. The nav and ncx items stand in the manifest alone, so
  // they must not show up among the chapters.
  auto book = open("book.epub");
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, "A B & C");  // the first title with text, its white space collapsed
  EXPECT_EQ(book->creator, "Au");
  EXPECT_EQ(book->language, "zh");
  // Pictures are no chapters; SVG and items without a media type are.
  EXPECT_EQ(book->chapters,
            (std::vector<std::string>{"OEBPS/c.xhtml", "OEBPS/s.svg", "OEBPS/n.xhtml"}));
  // The item's properties are "scripted nav": the value is a list of words, and "nav" counts in
  // any place, not only as the whole value.
  EXPECT_EQ(book->nav, "OEBPS/nav.xhtml");
  // The spine's toc attribute names the item by its id, and the href is then resolved against the
  // folder of the package document.
  EXPECT_EQ(book->ncx, "OEBPS/toc.ncx");
  EXPECT_TRUE(book->rtl);

  // An absent failure means that the book opens. fonts.epub lists only the two font algorithms and
  // is no DRM, while a further algorithm, or a method that names none, is. two-rootfiles.epub
  // first names a file that is not there, without a media type, and the second entry is used. In
  // prefixed.epub the root has a prefix and its children have no namespace. 5000-book.epub also
  // holds three references without an idref, which do not count towards the limit.
  const struct {
    std::string_view name;
    std::optional<EpubFailure> failure;
  } cases[] = {
      {"fonts.epub", std::nullopt},
      {"drm.epub", EpubFailure::Drm},
      {"no-algorithm.epub", EpubFailure::Drm},
      {"no-container.epub", EpubFailure::Refused},
      {"cases.epub", std::nullopt},
      {"two-rootfiles.epub", std::nullopt},
      {"prefixed.epub", std::nullopt},
      {"not-package.epub", EpubFailure::Refused},
      {"5000-book.epub", std::nullopt},
      {"5001-book.epub", EpubFailure::Limit},
      {"good.docx", EpubFailure::Refused},
  };
  for (const auto& c : cases) {
    auto opened = open(c.name);
    // error() is read only when there is no book. Both outcomes become one optional, so a book
    // that opens against expectation fails the same comparison as a wrong failure.
    EXPECT_EQ(opened ? std::nullopt : std::optional(opened.error()), c.failure) << c.name;
  }
  auto caps = open("caps-rtl.epub");
  ASSERT_TRUE(caps);
  // The reading direction is compared with its case: "RTL" leaves the book left to right, where
  // "rtl" in book.epub turned it.
  EXPECT_FALSE(caps->rtl);
  EXPECT_EQ(caps->ncx, "OEBPS/toc.ncx");  // a toc id naming no item: found by its media type
  // The manifest points to gone.ncx, which the archive does not hold. That costs the book its
  // table of contents, not its opening.
  auto missing = open("missing-ncx.epub");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->ncx, std::nullopt);
  // The manifest says C.XHTML and the container OEBPS, yet the chapter comes back as the archive
  // spells the member.
  EXPECT_EQ(open("cases.epub")->chapters.front(), "oebps/c.xhtml");
}

}  // namespace
}  // namespace tw::kinds
