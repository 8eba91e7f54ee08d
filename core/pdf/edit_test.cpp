/*
 * Tests for drawing on existing pages and for page numbering. The first group calls the single
 * steps on documents parsed from memory and checks matrices, resource dictionaries, content
 * streams and label positions down to the written digits. The second numbers a twelve-page file on
 * disk, has the result checked by qpdf, and searches the text extracted from it. Together they
 * cover both the exact operators and a label that can be read back from the output.
 */
#include "core/pdf/edit.h"

#include <gtest/gtest.h>

#include "core/pdf/pdf_testing.h"

namespace tw::pdf {
namespace {

using namespace tw::pdf::testing;
using tw::testing::write_text;

// The handle belongs to the opened document, so `opened` must outlive its use. There must be at
// least one page.
QPDFObjectHandle only_page(const OpenedPdf& opened) {
  return opened.doc->qpdf().getAllPages().front();
}

TEST(PageEdits, UprightMatrixFollowsBoxAndTurn) {
  // Besides the quarter turns, the table holds odd angles: 45 and 89.9 leave the page upright, 135
  // counts as 90, and 450 wraps round to 90. A 90-degree turn puts the displayed origin at the
  // right edge of the box, hence 410 and 20 for the box [10 20 410 620].
  struct Case {
    std::string page;
    std::string matrix;
  } cases[] = {
      {"/CropBox [10 20 410 620] /Rotate 90", "0.0000 1.0000 -1.0000 0.0000 410.0000 20.0000"},
      {"/CropBox [10 20 410 620] /Rotate -90", "0.0000 -1.0000 1.0000 0.0000 10.0000 620.0000"},
      {"/CropBox [10 20 410 620] /Rotate 180", "-1.0000 0.0000 0.0000 -1.0000 410.0000 620.0000"},
      {"/Rotate 450", "0.0000 1.0000 -1.0000 0.0000 595.0000 0.0000"},
      {"/Rotate 45", "1.0000 0.0000 0.0000 1.0000 0.0000 0.0000"},
      {"/Rotate 135", "0.0000 1.0000 -1.0000 0.0000 595.0000 0.0000"},
      {"/Rotate 89.9", "1.0000 0.0000 0.0000 1.0000 0.0000 0.0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto opened = open_pdf_bytes(text_pdf({{c.page, ""}}), "");
    ASSERT_TRUE(opened);
    EXPECT_EQ(matrix_text(upright_matrix(only_page(*opened))), c.matrix);
  }
  // Negative zero keeps its sign in the text; this pins the exact format, not just the value.
  EXPECT_EQ(matrix_text({-0.0F, -0.5F, 1, 0, 0, 0}), "-0.0000 -0.5000 1.0000 0.0000 0.0000 0.0000");
}

TEST(PageEdits, ResourcesCopiedSoSharedDictionariesStayAsTheyWere) {
  // Both pages inherit the tree's resources; their Font dictionary is one shared object.
  auto opened = open_pdf_bytes(
      text_pdf(plain_pages(2), "/MediaBox [0 0 595 842] /Resources << /Font 99 0 R /XObject 5 >>"),
      "");
  ASSERT_TRUE(opened);
  auto pages = opened->doc->qpdf().getAllPages();
  QPDFObjectHandle copy = page_resources_copy(pages[0]);
  // The integers stand in for a font and an image, since only the presence of the names is
  // checked.
  resource_subdictionary(copy, "Font").replaceKey("/TwHelv", QPDFObjectHandle::newInteger(1));
  resource_subdictionary(copy, "XObject").replaceKey("/Im", QPDFObjectHandle::newInteger(2));
  ASSERT_TRUE(set_page_resources(pages[0], copy));
  EXPECT_TRUE(pages[0].getKey("/Resources").getKey("/Font").hasKey("/TwHelv"));
  // The inherited XObject entry is the number 5, no dictionary, so it gives way to a new one that
  // holds only the added name.
  EXPECT_EQ(pages[0].getKey("/Resources").getKey("/XObject").getKeys().size(), 1U);
  // The second page still reads the tree's resources and must not see the name added for the
  // first.
  EXPECT_FALSE(page_resources_copy(pages[1]).getKey("/Font").hasKey("/TwHelv"));
  EXPECT_FALSE(pages[0].getKey("/Resources").isIndirect());
}

TEST(PageEdits, AdditionsNestAroundTheOldContent) {
  auto opened = open_pdf_bytes(text_pdf(plain_pages(1)), "");
  ASSERT_TRUE(opened);
  QPDF& q = opened->doc->qpdf();
  QPDFObjectHandle page = only_page(*opened);
  // The identity of the old stream is noted before the edits, to prove below that it is still the
  // same object and not a copy.
  const QPDFObjGen old = page.getKey("/Contents").getObjGen();
  ASSERT_TRUE(append_page_content(q, page, "first\n"));
  // The second call wraps everything the first one left, its addition included. In order the five
  // streams read q, q, old content, Q q first Q, Q q second Q, so each q is closed.
  ASSERT_TRUE(append_page_content(q, page, "second\n"));
  auto list = page.getKey("/Contents").getArrayAsVector();
  ASSERT_EQ(list.size(), 5U);
  auto data = [](QPDFObjectHandle s) {
    // `b` keeps the buffer alive until its bytes have been copied into the string.
    auto b = s.getStreamData();
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  };
  EXPECT_EQ(data(list[0]), "q\n");
  EXPECT_EQ(data(list[1]), "q\n");
  EXPECT_EQ(list[2].getObjGen(), old);
  EXPECT_EQ(data(list[3]), "\nQ\nq\nfirst\nQ\n");
  EXPECT_EQ(data(list[4]), "\nQ\nq\nsecond\nQ\n");
  EXPECT_EQ(escape_pdf_string("(a)\\"), "\\(a\\)\\\\");
}

TEST(PageNumbers, PlacementOfTheLabel) {
  auto opened = open_pdf_bytes(text_pdf({{"", ""}, {"/Rotate 90", ""}}), "");
  ASSERT_TRUE(opened);
  auto pages = opened->doc->qpdf().getAllPages();
  // The three digits are 556 wide each, the two spaces and the slash 278 each: 2502 thousandths,
  // or 25.02 points at size 10.
  EXPECT_FLOAT_EQ(label_width("1 / 12", 10), 25.02F);
  // Centred at the bottom: (595 - 25.02) / 2 = 284.99, with the margin of 28 as the baseline.
  Numbering bottom{"{n} / {N}", 1, false, 1, 10, 28, ""};
  EXPECT_NE(number_content(pages[0], "1 / 12", bottom).find("\n284.99 28.00 Td\n"),
            std::string::npos);
  // At the top right, x is 595 - 28 - 25.02 = 541.98 and y is 842 - 28 - 7.2 = 806.80.
  Numbering top_right{"{n} / {N}", 2, true, 1, 10, 28, ""};
  EXPECT_NE(number_content(pages[0], "1 / 12", top_right).find("\n541.98 806.80 Td\n"),
            std::string::npos);
  // Size 100 is cut to 72 and margin 500 to 200; the left-aligned label then starts at exactly the
  // margin.
  Numbering clamped{"{n}", 0, false, 1, 100, 500, ""};
  EXPECT_NE(number_content(pages[0], "1", clamped).find("/TwHelv 72.00 Tf\n200.00 200.00 Td"),
            std::string::npos);
  // The turned page is drawn upright on its displayed 842 x 595.
  EXPECT_EQ(number_content(pages[1], "(a)", bottom),
            "0.0000 1.0000 -1.0000 0.0000 595.0000 0.0000 cm\nBT\n0 g\n/TwHelv 10.00 Tf\n"
            "414.89 28.00 Td\n(\\(a\\)) Tj\nET\n");
}

// Twelve pages, so that numbers of one and two digits both occur. Each page has its own body text,
// and the third is turned by 90 degrees.
class PageNumbering : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::vector<PageSpec> pages(12);
    for (int i = 0; i < 12; ++i) pages[i].text = "Body" + std::to_string(i + 1);
    pages[2].extra = "/Rotate 90";
    write_text(dir_ / "twelve.pdf", text_pdf(pages));
  }
  // Failures here are recorded without ending the test, so the caller's own checks still run on
  // whatever text comes back.
  std::string numbered(Numbering n, const std::string& name) {
    auto w = number_pages({dir_ / "twelve.pdf", SecretText(), std::nullopt}, n, dir_ / name,
                          output::ReplaceArg::absent());
    EXPECT_TRUE(w) << (w ? "" : w.error().message);
    EXPECT_TRUE(qpdf_check(dir_ / name));
    return pdf_text(dir_ / name);
  }
  tw::testing::TempDir dir_;
};

TEST_F(PageNumbering, LabelsFollowThePagePlace) {
  // Page 3, the turned one, is 3 + 5 - 1 = 7, and the last number is 5 + 12 - 1 = 16.
  const std::string text = numbered({"Page {n} of {N}", 1, false, 5, 10, 28, ""}, "a.pdf");
  EXPECT_NE(text.find("Page 7 of 16"), std::string::npos) << text;
  // "2-" runs from page 2 to the end. Page 1 must stay unlabelled, and the first label is 2, not
  // 1, because the selection does not restart the count.
  const std::string some = numbered({"{n} / {N}", 1, false, 1, 10, 28, "2-"}, "b.pdf");
  EXPECT_TRUE(some.starts_with("Body1|")) << some;
  EXPECT_NE(some.find("2 / 12"), std::string::npos);
  EXPECT_NE(some.find("12 / 12"), std::string::npos);
  // A start near the top of 32 bits counts on instead of wrapping to 0.
  const std::string big = numbered({"{n}", 1, false, 4294967295U, 10, 28, "2"}, "c.pdf");
  EXPECT_NE(big.find("4294967296"), std::string::npos) << big;
}

TEST_F(PageNumbering, FormatChecksComeBeforeTheFileIsOpened) {
  struct Case {
    std::string format, pages, error;
  } cases[] = {
      {"P\xC3\xA1gina {n}", "", std::string(kNumberFormatAsciiText)},
      {"Page", "", std::string(kNumberFormatPlaceholderText)},
      {"{n}", "0", "頁碼超出範圍(共 12 頁):0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // The format cases name a file that does not exist, so they can give their own texts only if
    // the format is checked before opening. The page-range case needs the real file, as its
    // message contains the page count.
    const std::string path = c.pages.empty() ? dir_ / "missing.pdf" : dir_ / "twelve.pdf";
    auto w = number_pages({path, SecretText("wrong"), std::nullopt},
                          {c.format, 1, false, 1, 10, 28, c.pages}, dir_ / "x.pdf",
                          output::ReplaceArg::absent());
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, c.error);
  }
}

}  // namespace
}  // namespace tw::pdf
