/*
 * Checks the text string codec, the facts read from a document, and the rewriting of its
 * properties. The reading tests assemble small PDFs as strings and open them from memory, so a
 * case can hold exactly the dictionary entry it is about. The rewriting test looks at the Info
 * dictionary in memory first, then writes the file and reads it back with pdfinfo, a separate
 * program. The password test needs a real file on disk, which the qpdf tool encrypts.
 */
#include "core/pdf/facts.h"

#include <gtest/gtest.h>

#include "core/pdf/pdf_testing.h"
#include "core/pdf/write.h"

namespace tw::pdf {
namespace {

using namespace tw::pdf::testing;
using tw::testing::read_text;
using tw::testing::write_text;
using namespace std::string_literals;

// A failed open is reported with EXPECT because ASSERT works only in functions that return void.
// The caller then gets default facts (0 pages, no sizes), so it must check a vector's size before
// indexing it.
PdfFacts facts_of_bytes(const std::string& bytes) {
  auto opened = open_pdf_bytes(bytes, "");
  EXPECT_TRUE(opened) << opened.error().message;
  return opened ? facts_of(*opened) : PdfFacts{};
}

TEST(PdfTextStrings, DecodeEachFormAndEncodeBack) {
  // The s suffix keeps zero bytes: as a plain C string, FE FF 00 41 42 would end after FE FF. The
  // unpaired surrogate's expected text is split in two literals because A is a hex digit, which
  // the escape before it would swallow.
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"Report"s, "Report"},
      {"\xFE\xFF\x58\x31\x54\x4A"s, "報告"},
      {"\xEF\xBB\xBF\xE5\xA0\xB1\xE5\x91\x8A"s, "報告"},
      {"\xE9"s, "é"},
      {"\xFE\xFF\x00\x41\x42"s, "A"},  // odd last byte dropped
      {"\xFE\xFF\xD8\x00\x00\x41"s,
       "\xEF\xBF\xBD"
       "A"},  // unpaired surrogate
      {"\xFE\xFF\xD8\x3D\xDE\x00"s, "😀"},
      {"\xEF\xBB\xBF\xFF"s, "\xEF\xBF\xBD"},
      {""s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pdf_text(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(encode_pdf_text("Report"), "Report");
  EXPECT_EQ(encode_pdf_text("報告"), "\xFE\xFF\x58\x31\x54\x4A"s);
  // U+1F600 needs a surrogate pair: 1F600 - 10000 = F600, whose upper ten bits (3D) give D83D and
  // lower ten bits (200) give DE00.
  EXPECT_EQ(encode_pdf_text("😀"), "\xFE\xFF\xD8\x3D\xDE\x00"s);
  // The text survives the round trip, though the bytes may differ: é can be read from the single
  // byte E9 but is written as FE FF 00 E9.
  for (const char* text : {"報告", "é", "😀 ok"})
    EXPECT_EQ(decode_pdf_text(encode_pdf_text(text)), text);
}

TEST(PdfFactsOf, PagesPropertiesAndExtras) {
  // The title is a hex string holding UTF-16, the author is one raw byte above ASCII, and the
  // subject is a number, which must read as empty text.
  const std::string info =
      "<< /Title <FEFF5831544A> /Author (\xE9) /Subject 5 /Keywords (k1 k2) >>";
  auto facts = facts_of_bytes(text_pdf(
      {{"/Rotate 90", ""}, {"/Rotate -90", ""}, {"/Rotate 100", ""}, {"", ""}}, kA4Tree, "", info));
  EXPECT_EQ(facts.pages, 4U);
  EXPECT_EQ(facts.version, "1.4");
  EXPECT_EQ(facts.meta.title, "報告");
  EXPECT_EQ(facts.meta.author, "é");
  EXPECT_EQ(facts.meta.subject, "");
  EXPECT_EQ(facts.meta.keywords, "k1 k2");
  // A turn of -90 is reported as 270 (-90 + 360), and 100, which is no multiple of 90, as 90.
  EXPECT_EQ(facts.rotations, (std::vector<std::int32_t>{90, 270, 90, 0}));
  ASSERT_EQ(facts.sizes.size(), 4U);
  // Sizes are those of the turned page: page 1, turned by 90, swaps 595 × 842 to 842 × 595, while
  // page 4 has no turn and keeps its width of 595.
  EXPECT_EQ(facts.sizes[0].w, 842);
  EXPECT_EQ(facts.sizes[0].h, 595);
  EXPECT_EQ(facts.sizes[3].w, 595);

  // An outline counts only with a First and a form only with a non-empty Fields, yet an
  // EmbeddedFiles tree counts even when its Names array is empty. A signature field sets forms as
  // well as signed_, whether its V is a reference or an inline dictionary without a Type.
  struct Extras {
    std::string what, catalog;
    std::vector<std::string> more;  // objects 5.. after the one page
    bool bookmarks, forms, signed_, attachments;
  } cases[] = {
      {"nothing", "", {}, false, false, false, false},
      {"outline with an entry",
       "/Outlines << /First 6 0 R >>",
       {"<< /Title (x) >>"},
       true,
       false,
       false,
       false},
      {"outline without First", "/Outlines << /Count 0 >>", {}, false, false, false, false},
      {"form with a field",
       "/AcroForm << /Fields [6 0 R] >>",
       {"<< /FT /Tx /T (a) >>"},
       false,
       true,
       false,
       false},
      {"form without fields", "/AcroForm << /Fields [] >>", {}, false, false, false, false},
      {"signature object",
       "/AcroForm << /Fields [6 0 R] >>",
       {"<< /FT /Sig /T (s) /V 7 0 R >>", "<< /Type /Sig /ByteRange [0 1 2 3] /Contents <00> >>"},
       false,
       true,
       true,
       false},
      {"signature inside its field's V",
       "/AcroForm << /Fields [6 0 R] >>",
       {"<< /FT /Sig /T (s) /V << /ByteRange [0 1 2 3] /Contents <00> >> >>"},
       false,
       true,
       true,
       false},
      {"attachments", "/Names << /EmbeddedFiles << /Names [] >> >>", {}, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Objects: 1 catalog, 2 pages, 3 font, 4 page, 5 contents, 6.. the case's own.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + c.catalog + " >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 /MediaBox [0 0 595 842] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>", stream_object("", "")};
    // Object numbers follow the position in this vector, so after the five fixed objects more[0]
    // is object 6 and more[1] is object 7. The references in the case strings depend on that.
    objects.insert(objects.end(), c.more.begin(), c.more.end());
    auto f = facts_of_bytes(build_pdf(objects));
    EXPECT_EQ(f.extras.bookmarks, c.bookmarks);
    EXPECT_EQ(f.extras.forms, c.forms);
    EXPECT_EQ(f.extras.signed_, c.signed_);
    EXPECT_EQ(f.extras.attachments, c.attachments);
  }
}

TEST(PdfSetInfo, PropertiesAreSetRemovedAndOthersKept) {
  tw::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // In the second case Author must go because the new value is empty, and Creator must stay
  // because it is not one of the four properties.
  struct Case {
    std::string what, info;
    Meta meta;
    std::string title, author, creator;
  } cases[] = {
      {"no Info yet", "", {"Report", "", "", ""}, "Report", "", ""},
      {"Info kept, author removed",
       "<< /Author (Ann) /Creator (Writer) /Title (Old) >>",
       {"報告", "", "s", "k"},
       "報告",
       "",
       "Writer"},
  };
  // Numbers the output files, so that no case writes to a path an earlier one has used.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = open_pdf_bytes(text_pdf(plain_pages(1), kA4Tree, "", c.info), "");
    ASSERT_TRUE(opened);
    set_document_info(opened->doc->qpdf(), c.meta);
    QPDFObjectHandle info = opened->doc->qpdf().getTrailer().getKey("/Info");
    // The PDF standard requires the trailer's Info entry to be an indirect reference, also when
    // the dictionary has just been made.
    EXPECT_TRUE(info.isIndirect());
    EXPECT_EQ(info.getKey("/Producer").getStringValue(), "twedit");
    const std::string out = dir.path() + "/out" + std::to_string(n++) + ".pdf";
    ASSERT_TRUE(write_pdf_output(*opened->doc, out, output::ReplaceArg::absent()));
    EXPECT_EQ(pdfinfo_field(out, "Title"), c.title);
    EXPECT_EQ(pdfinfo_field(out, "Author"), c.author);
    EXPECT_EQ(pdfinfo_field(out, "Creator"), c.creator);
    EXPECT_EQ(pdfinfo_field(out, "Producer"), "twedit");
  }
}

TEST(PdfReadInfo, EncryptedFileNeedsItsPassword) {
  tw::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string plain = dir.path() + "/p.pdf", locked = dir.path() + "/l.pdf";
  write_text(plain, text_pdf(plain_pages(2), kA4Tree, "", "<< /Title (Secret plans) >>"));
  // Sets u as the user password, o as the owner password and a 256-bit key. The user password
  // alone must be enough to read the facts below.
  ASSERT_EQ(run("/usr/bin/qpdf", {"--encrypt", "u", "o", "256", "--", plain, locked}).code, 0);
  auto without = read_pdf_info(locked, SecretText());
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().message, kPasswordText);
  auto with = read_pdf_info(locked, SecretText("u"));
  ASSERT_TRUE(with) << with.error().message;
  EXPECT_EQ(with->pages, 2U);
  EXPECT_EQ(with->meta.title, "Secret plans");
  // The size is that of the encrypted file on disk, not of the plain one it was made from.
  EXPECT_EQ(with->bytes, std::filesystem::file_size(locked));
  EXPECT_EQ(with->source_version.size(), 64U);
}

}  // namespace
}  // namespace tw::pdf
