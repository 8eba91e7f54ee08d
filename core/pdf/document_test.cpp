/*
 * Tests for opening a PDF and for reading the page attributes that a page may inherit from its
 * tree. The opening tests write real files into a temporary directory, some encrypted by the qpdf
 * program, and compare either the word "opened" or the exact refusal text. The version tests take
 * the token of a first opening and hand it back unchanged, altered, and after the file was
 * rewritten. The attribute tests need no file: they parse built bytes and compare the box in page
 * coordinates with the size as displayed.
 */
#include "core/pdf/document.h"

#include <gtest/gtest.h>

#include "core/pdf/pdf_testing.h"

namespace tw::pdf {
namespace {

using namespace tw::pdf::testing;
using tw::testing::write_text;

// Each test gets its own temporary directory. The ASSERT in SetUp keeps the test body from running
// when the directory could not be made.
class PdfOpening : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  // `plain` encrypted by qpdf with the user password "user" and the given key settings.
  std::string encrypted(const std::string& name, const std::vector<std::string>& how) {
    // The unencrypted input stays beside the result under its own name, so several encrypted files
    // can be made in one test without overwriting each other.
    const std::string plain = file(name + ".plain.pdf"), out = file(name);
    write_text(plain, text_pdf(plain_pages(2)));
    // qpdf reads the two passwords right after --encrypt, then the key length and its options from
    // `how`, up to the closing "--". Without --allow-weak-crypto newer qpdf releases refuse to
    // write RC4 files.
    std::vector<std::string> args = {"--allow-weak-crypto", "--encrypt", "user", "owner"};
    args.insert(args.end(), how.begin(), how.end());
    args.insert(args.end(), {"--", plain, out});
    auto r = run("/usr/bin/qpdf", args);
    EXPECT_EQ(r.code, 0) << r.output;
    return out;
  }
  tw::testing::TempDir dir_;
};

// Folds success and failure into one string, so that a table of cases can expect either with a
// single comparison.
std::string open_error(const Source& s) {
  auto opened = open_pdf_source(s);
  return opened ? std::string("opened") : opened.error().message;
}

TEST_F(PdfOpening, PasswordsAndRefusalsGiveTheirTexts) {
  write_text(file("zip.pdf"), std::string("PK\x03\x04", 4) + std::string(200, '\0'));
  // Passes the open gate (its startxref names an "xref"), yet holds no objects at all.
  write_text(file("junk.pdf"), "%PDF-1.7\nxref\nnonsense\nstartxref\n9\n%%EOF\n");
  // A cross-reference table whose offsets point nowhere: the reader rebuilds it.
  std::string broken = text_pdf(plain_pages(3));
  broken.replace(broken.find("xref\n0 ") + 5, 1, "0");
  write_text(file("broken-xref.pdf"), broken);
  // A damaged file whose reason speaks of encryption still is a damaged file, no password case.
  write_text(file("bad-encrypt.pdf"), build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                 "<< /Type /Pages /Kids [] /Count 0 >>"},
                                                "/Encrypt 7 "));
  // Three kinds of encryption: AES with a 256-bit key, AES with a 128-bit key, and RC4 with a
  // 128-bit key. The password texts must come out alike for them.
  const std::string r6 = encrypted("r6.pdf", {"256"});
  const std::string r4 = encrypted("r4.pdf", {"128", "--use-aes=y"});
  const std::string rc4 = encrypted("rc4.pdf", {"128", "--use-aes=n"});
  struct Case {
    std::string path, password, expect;
  } cases[] = {
      {file("zip.pdf"), "", "OPEN_FORMAT_REFUSED"},
      {file("missing.pdf"), "", "OPEN_FORMAT_REFUSED"},
      {file("broken-xref.pdf"), "", "opened"},
      {r6, "", "PASSWORD"},
      {r6, "wrong", "BADPASSWORD"},
      {r6, "user", "opened"},
      {r6, "owner", "opened"},
      {r4, "", "PASSWORD"},
      {r4, "wrong", "BADPASSWORD"},
      {r4, "user", "opened"},
      {rc4, "wrong", "BADPASSWORD"},
      {rc4, "user", "opened"},
  };
  // An empty password on an encrypted file is a missing one (PASSWORD), any other mismatch a wrong
  // one (BADPASSWORD). The owner password opens the file as well as the user password does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " / " + c.password);
    EXPECT_EQ(open_error({c.path, SecretText(c.password), std::nullopt}), c.expect);
  }
  // Only the prefix is compared, because what follows it is the reader's own wording.
  for (const char* name : {"junk.pdf", "bad-encrypt.pdf"}) {
    SCOPED_TRACE(name);
    const std::string why = open_error({file(name), SecretText(""), std::nullopt});
    EXPECT_TRUE(why.starts_with(kUnreadablePrefix)) << why;
    EXPECT_NE(why, kPasswordText);
  }
}

TEST_F(PdfOpening, SourceVersionMustMatchExactly) {
  const std::string path = file("a.pdf");
  write_text(path, text_pdf(plain_pages(1)));
  auto first = open_pdf_source({path, SecretText(), std::nullopt});
  ASSERT_TRUE(first) << first.error().message;
  const std::string token = first->version_token;
  ASSERT_EQ(token.size(), 64U);
  // Building the same one-page PDF again gives the expected size, which relies on text_pdf
  // returning equal bytes for equal input.
  EXPECT_EQ(first->size, text_pdf(plain_pages(1)).size());
  std::string other = token;
  // Changes one digit and keeps the length at 64: a '0' becomes '1', anything else becomes '0', so
  // the result differs from the token whatever stood there.
  other[10] = other[10] == '0' ? '1' : '0';
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A token made of decimal digits alone would have no upper-case form of its own, and the check
  // below would then prove nothing.
  ASSERT_NE(upper, token);
  // The unchanged token must open the unchanged file; otherwise the refusals below could have
  // another cause.
  EXPECT_TRUE(open_pdf_source({path, SecretText(), token}));
  EXPECT_EQ(open_error({path, SecretText(), other}), kSourceChangedText);
  EXPECT_EQ(open_error({path, SecretText(), upper}), kSourceChangedText);
  // Rewritten with other bytes, the file is another version.
  write_text(path, text_pdf(plain_pages(2)));
  EXPECT_EQ(open_error({path, SecretText(), token}), kSourceChangedText);
}

TEST(PdfPageAttributes, BoxesAndTurnsAsShown) {
  // `tree` holds entries of the page-tree node, `page` those of the page itself. A CropBox that is
  // present but malformed leads to the default 595 x 842, not to the MediaBox: [0 0 300] beside a
  // 612 x 792 MediaBox shows this. Rotations are reduced first, so -90 counts as 270 and 450 as
  // 90, and both swap the sides.
  struct Case {
    std::string tree, page;
    PageBox box;
    std::pair<float, float> shown;
  } cases[] = {
      {"", "", {0, 0, 595, 842}, {595, 842}},
      {"", "/MediaBox [612 792 0 0]", {0, 0, 612, 792}, {612, 792}},
      {"", "/MediaBox [0 0 612 792] /CropBox [0 0 300]", {0, 0, 595, 842}, {595, 842}},
      {"", "/MediaBox [0 0 612 792] /CropBox [10 20 110 220]", {10, 20, 110, 220}, {100, 200}},
      {"", "/MediaBox [0 0 612 /Name]", {0, 0, 595, 842}, {595, 842}},
      {kA4Tree, "/Rotate -90", {0, 0, 595, 842}, {842, 595}},
      {kA4Tree, "/Rotate 45", {0, 0, 595, 842}, {595, 842}},
      {kA4Tree, "/Rotate 450", {0, 0, 595, 842}, {842, 595}},
      {kA4Tree, "/Rotate 270.0", {0, 0, 595, 842}, {842, 595}},
      {kA4Tree, "/Rotate /R90", {0, 0, 595, 842}, {595, 842}},
      {"/MediaBox [0 0 595 842] /Rotate 90", "", {0, 0, 595, 842}, {842, 595}},
      {"/MediaBox [0 0 595 842] /Rotate 90", "/Rotate 0", {0, 0, 595, 842}, {595, 842}},
      // A reference that names nothing counts as missing; the parent's value is taken.
      {"/MediaBox [0 0 100 200]", "/MediaBox 99 0 R", {0, 0, 100, 200}, {100, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree + " | " + c.page);
    auto opened = open_pdf_bytes(text_pdf({{c.page, ""}}, c.tree), "");
    ASSERT_TRUE(opened) << opened.error().message;
    auto pages = page_list(opened->doc->qpdf());
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1U);
    // The box stays in the page's own coordinates even on a turned page; only the displayed size
    // swaps width and height.
    EXPECT_EQ(page_box(pages->front()), c.box);
    EXPECT_EQ(page_display_size(pages->front()), c.shown);
  }
}

TEST(PdfPageAttributes, LoopingParentChainEndsWithNothing) {
  // Object 5 names itself as its parent; the page under it has no Rotate of its own.
  auto opened = open_pdf_bytes(
      build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                 "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 10 10] >>",
                 "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 5 0 R >>",
                 "<< /Type /Pages /Parent 5 0 R >>"}),
      "");
  ASSERT_TRUE(opened) << opened.error().message;
  // Object 4 is not among the Kids, so it is fetched by its number. The page tree itself is sound,
  // which lets the document open.
  auto page = opened->doc->qpdf().getObjectByID(4, 0);
  EXPECT_FALSE(inherited_page_attribute(page, "Rotate"));
  // The MediaBox of object 2 is not on this page's chain (4, then 5 again and again), so the
  // default box is the right answer.
  EXPECT_EQ(page_box(page), (PageBox{0, 0, 595, 842}));
}

}  // namespace
}  // namespace tw::pdf
