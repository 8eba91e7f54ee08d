/*
 * Runs the password and optimiser calls on small PDFs built in a temporary folder and judges the
 * results mostly with outside tools: qpdf for encryption and soundness, pdfimages for stored
 * pictures. The PdfPasswords fixture writes book.pdf before each test, and its protect() helper
 * makes the locked files that later steps open, lock again or unlock. The optimiser tests build
 * their own sources, one of text and one of a picture. The last test calls the resize and JPEG
 * functions directly, with no PDF involved.
 */
#include "core/pdf/protect.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/pdf/pdf_testing.h"
#include "core/pdf/pictures.h"

namespace tw::pdf {
namespace {

using namespace tw::pdf::testing;
using tw::testing::read_text;
using tw::testing::write_text;

// Objects 1 catalog, 2 pages, 3 font, 4 outline root, 5 its item, 6 page, 7 contents.
std::string outlined_pdf() {
  // The outline and the page labels are there so that later tests can see whether they survive.
  // References go by position in this list, so inserting an object means renumbering the
  // references to those after it.
  return build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R /PageLabels << /Nums [0 "
       "<< /S /r >>] >> >>",
       "<< /Type /Pages /Kids [6 0 R] /Count 1 /MediaBox [0 0 595 842] >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>",
       "<< /Title (Chapter) /Parent 4 0 R /Dest [6 0 R /Fit] >>",
       "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Resources << /Font << /F1 3 "
       "0 R >> >> >>",
       stream_object("", "BT /F1 24 Tf 20 200 Td (Inside) Tj ET")});
}

class PdfPasswords : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    write_text(dir_ / "book.pdf", outlined_pdf());
  }
  // The default empty password suits book.pdf, which is not encrypted; nullopt means no version
  // token is demanded.
  Source book(std::string password = "") const {
    return {dir_ / "book.pdf", SecretText(std::move(password)), std::nullopt};
  }
  // An `owner` of nullopt and one of "" stay distinct, so tests can reach both ways in which
  // protect_pdf falls back to the user password. A failure is recorded with EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::string protect(const Source& src, const std::string& user, std::optional<std::string> owner,
                      const std::string& name) {
    std::optional<SecretText> o;
    if (owner) o = SecretText(*owner);
    auto w = protect_pdf(src, SecretText(user), o, dir_ / name, output::ReplaceArg::absent());
    EXPECT_TRUE(w) << (w ? "" : w.error().message);
    return dir_ / name;
  }
  // Whether qpdf opens `path` with `password` and finds it sound.
  static bool opens(const std::string& path, const std::string& password) {
    // qpdf exits with 0 only when it finds neither errors nor warnings. A wrong password and a
    // damaged file both give false, so a false result proves something only beside a true one for
    // the same file.
    return run("/usr/bin/qpdf", {"--password=" + password, "--check", path}).code == 0;
  }
  tw::testing::TempDir dir_;
};

TEST_F(PdfPasswords, ProtectedOutputOpensOnlyWithItsPasswords) {
  const std::string a = protect(book(), "open", std::nullopt, "a.pdf");
  const std::string b = protect(book(), "open", "boss", "b.pdf");
  // A single space is a password, not an empty one: it passes the blank check and SASLprep keeps
  // it. The empty owner falls back to it.
  const std::string space = protect(book(), " ", "", "space.pdf");
  EXPECT_TRUE(opens(a, "open"));
  EXPECT_FALSE(opens(a, "other"));
  // Without this, a file that opens with no password at all would go unnoticed.
  EXPECT_FALSE(opens(a, ""));
  EXPECT_TRUE(opens(b, "open"));
  EXPECT_TRUE(opens(b, "boss"));
  EXPECT_TRUE(opens(space, " "));
  const std::string shown =
      run("/usr/bin/qpdf", {"--password=open", "--show-encryption", a}).output;
  // -1324 has all bits set except those worth 1, 2, 8, 32, 256 and 1024, which add up to 1323. The
  // first two are reserved; the others stand for changes, notes, form filling and assembly.
  for (const char* fact : {"R = 6", "P = -1324", "stream encryption method: AESv3",
                           "string encryption method: AESv3", "print high resolution: allowed",
                           "modify annotations: not allowed", "extract for accessibility: allowed"})
    EXPECT_NE(shown.find(fact), std::string::npos) << fact << "\n" << shown;
  // A fresh key and fresh salts each time.
  EXPECT_NE(read_text(a), read_text(dir_ / "b.pdf"));
  // Source and password are the same as for a.pdf, unlike b.pdf with its own owner password, so
  // equal input is shown to give different bytes.
  const std::string again = protect(book(), "open", std::nullopt, "again.pdf");
  EXPECT_NE(read_text(a), read_text(again));
  // The document is encrypted whole: its outline stays.
  EXPECT_NE(run("/usr/bin/qpdf", {"--password=open", "--json", "--json-key=outlines", a})
                .output.find("Chapter"),
            std::string::npos);
}

TEST_F(PdfPasswords, ProtectRefusalsAndRepeatedProtection) {
  // The source does not exist, so getting the password message proves that this check comes before
  // the open.
  auto empty = protect_pdf({dir_ / "missing.pdf", SecretText(), std::nullopt}, SecretText(),
                           std::nullopt, dir_ / "x.pdf", output::ReplaceArg::absent());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, kPasswordNeededText);

  // Protecting an already protected file replaces its password. With no owner given, the new
  // password takes that role too, so "old" must fail in both roles.
  const std::string first = protect(book(), "old", std::nullopt, "first.pdf");
  const std::string second =
      protect({first, SecretText("old"), std::nullopt}, "new", std::nullopt, "second.pdf");
  EXPECT_TRUE(opens(second, "new"));
  EXPECT_FALSE(opens(second, "old"));
  // A new password does not stand in for the one the source needs to be opened.
  auto without = protect_pdf({first, SecretText(), std::nullopt}, SecretText("n"), std::nullopt,
                             dir_ / "y.pdf", output::ReplaceArg::absent());
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().message, kPasswordText);

  // Only the first 127 bytes of a long password count.
  const std::string long_password(130, 'k');
  // 130 bytes are cut to 127, so the first 127 letters alone must open the file.
  const std::string cut = protect(book(), long_password, std::nullopt, "long.pdf");
  EXPECT_TRUE(opens(cut, long_password.substr(0, 127)));
  // A password typed with a no-break space is prepared to a plain space, on the way in and on
  // the way out.
  const std::string spaced = protect(book(),
                                     "a\xC2\xA0"
                                     "b",
                                     std::nullopt, "spaced.pdf");
  // qpdf gets the plain-space form here, which shows what the file was really locked with.
  EXPECT_TRUE(opens(spaced, "a b"));
  EXPECT_TRUE(open_pdf_source({spaced,
                               SecretText("a\xC2\xA0"
                                          "b"),
                               std::nullopt}));
  EXPECT_TRUE(open_pdf_source({spaced, SecretText("a b"), std::nullopt}));
  // SASLprep maps a no-break space to a space and refuses control characters.
  EXPECT_EQ(prepare_password("a\xC2\xA0"
                             "b")
                ->reveal(),
            "a b");
  // "\x07" is a control character. Comparing the prefix is enough because kPasswordRefusedText
  // starts with the same words.
  auto refused = prepare_password("a\x07");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with(kEncryptFailedPrefix));
}

TEST_F(PdfPasswords, UnlockKeepsTheWholeDocument) {
  // Both refusals aim at the same target, never.pdf, so one look after the loop shows that neither
  // wrote it. An empty password and a wrong one must give different messages.
  const std::string locked = protect(book(), "open", std::nullopt, "locked.pdf");
  struct Case {
    std::string password, error;
  } refusals[] = {{"", "PASSWORD"}, {"nope", "BADPASSWORD"}};
  for (const auto& c : refusals) {
    auto w = unlock_pdf({locked, SecretText(c.password), std::nullopt}, dir_ / "never.pdf",
                        output::ReplaceArg::absent());
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "never.pdf"));
  auto w = unlock_pdf({locked, SecretText("open"), std::nullopt}, dir_ / "open.pdf",
                      output::ReplaceArg::absent());
  ASSERT_TRUE(w) << w.error().message;
  const std::string out = dir_ / "open.pdf";
  // The checks go from the outside in: a sound file, no encryption, readable page text, then the
  // outline title and page labels that outlined_pdf put in.
  EXPECT_TRUE(qpdf_check(out));
  EXPECT_NE(run("/usr/bin/qpdf", {"--show-encryption", out}).output.find("not encrypted"),
            std::string::npos);
  EXPECT_EQ(pdf_text(out), "Inside");
  const std::string json = run("/usr/bin/qpdf", {"--json", out}).output;
  EXPECT_NE(json.find("Chapter"), std::string::npos);
  EXPECT_NE(json.find("\"/PageLabels\""), std::string::npos);
}

TEST(PdfOptimize, LosslessStepsAndTheOnePercentRule) {
  tw::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // A page whose content is long and uncompressed, and a large object nothing refers to.
  std::string content;
  // The lines run from y = 800 down to 800 - 3 * 199 = 203, all on the page. At 36 bytes each they
  // make 7200 bytes of repetitive text, which compresses very well.
  for (int i = 0; i < 200; ++i)
    content += "BT /F1 12 Tf 20 " + std::to_string(800 - 3 * i) + " Td (line) Tj ET\n";
  write_text(dir / "fat.pdf",
             build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                        "<< /Type /Pages /Kids [4 0 R] /Count 1 /MediaBox [0 0 595 842] >>",
                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Font << /F1 "
                        "3 0 R >> >> >>",
                        stream_object("", content), stream_object("", std::string(5000, 'u'))}));
  // With nullopt for the pictures only the lossless steps run.
  auto w = optimize_pdf({dir / "fat.pdf", SecretText(), std::nullopt}, dir / "small.pdf",
                        output::ReplaceArg::absent(), std::nullopt);
  ASSERT_TRUE(w) << w.error().message;
  // Dropping the 5000 unused bytes and compressing the 7200 of content must more than halve the
  // file.
  EXPECT_LT(w->bytes, std::filesystem::file_size(dir / "fat.pdf") / 2);
  EXPECT_TRUE(qpdf_check(dir / "small.pdf"));
  // The dictionary of an object stream is itself stored as plain text, so a byte search finds its
  // type.
  EXPECT_NE(read_text(dir / "small.pdf").find("/ObjStm"), std::string::npos);
  EXPECT_EQ(pdfinfo_field(dir / "small.pdf", "Pages"), "1");
  // Once more: nothing left to gain, nothing written.
  auto again = optimize_pdf({dir / "small.pdf", SecretText(), std::nullopt}, dir / "smaller.pdf",
                            output::ReplaceArg::absent(), std::nullopt);
  // The input has already been through the same steps, so the saving stays within one percent and
  // the call refuses.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kOptimizeNoGainText);
  EXPECT_FALSE(std::filesystem::exists(dir / "smaller.pdf"));
}

TEST(PdfOptimize, LargePicturesAreScaledAndStoredAsJpeg) {
  tw::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The swirled gradient gives an 8-bit colour picture of 3000 x 1500, well above the limit used
  // below.
  ASSERT_EQ(run("/usr/bin/convert", {"-size", "3000x1500", "gradient:red-blue", "-swirl", "200",
                                     "-depth", "8", dir / "photo.png"})
                .code,
            0);
  ASSERT_EQ(run("/usr/bin/img2pdf", {"-o", dir / "photo.pdf", dir / "photo.png"}).code, 0);
  // The longest side goes from 3000 to 1400, and the other shrinks in proportion: 1500 * 1400 /
  // 3000 = 700. The pdfimages row below must show both, with three components of 8 bits stored as
  // JPEG.
  auto w = optimize_pdf({dir / "photo.pdf", SecretText(), std::nullopt}, dir / "small.pdf",
                        output::ReplaceArg::absent(), PictureMode{1400, 55});
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_TRUE(qpdf_check(dir / "small.pdf"));
  const std::string list = run("/usr/bin/pdfimages", {"-list", dir / "small.pdf"}).output;
  EXPECT_NE(list.find(" 1400   700  rgb     3   8  jpeg"), std::string::npos) << list;
  // The page keeps its size: only the picture's pixels changed.
  EXPECT_EQ(pdfinfo_field(dir / "small.pdf", "Page size"),
            pdfinfo_field(dir / "photo.pdf", "Page size"));
}

TEST(PdfPictures, ResizeKeepsFlatAreasFlat) {
  // 8 x 4 grey pixels are 32 bytes, and 4 x 2 are 8. The Lanczos kernel has negative lobes, so an
  // even 200 survives only if the weights for each pixel add up to one, also at the edges where
  // the kernel reaches past the picture.
  Pixels grey{8, 4, 1, std::vector<std::uint8_t>(32, 200)};
  auto half = lanczos3_resize(grey, 4, 2);
  EXPECT_EQ(half.data, std::vector<std::uint8_t>(8, 200));
  // A JPEG larger than the image's declared size is not decoded.
  auto jpeg = encode_jpeg(grey, 90);
  ASSERT_TRUE(jpeg);
  // The limits are inclusive: 8 x 4 fits exactly, while a width limit of 7 is one pixel short.
  EXPECT_TRUE(decode_jpeg(*jpeg, 8, 4));
  EXPECT_FALSE(decode_jpeg(*jpeg, 7, 4));
  EXPECT_FALSE(decode_jpeg("not a jpeg", 8, 4));
}

}  // namespace
}  // namespace tw::pdf
