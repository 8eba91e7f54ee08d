/*
 * Copies pages out of small PDFs built in a temporary directory and checks both the refusals and
 * the finished documents. Successful copies are written to disk and read back through qpdf,
 * pdfinfo and pdftotext, so the checks look at the file and not at the in-memory document. Sources
 * must be written before copy_pages is called, since it opens them by path.
 */
#include "core/pdf/pages.h"

#include <gtest/gtest.h>

#include "core/pdf/pdf_testing.h"
#include "core/pdf/write.h"

namespace tw::pdf {
namespace {

using namespace tw::pdf::testing;
using tw::testing::write_text;

class PageCopying : public ::testing::Test {
 protected:
  // ASSERT here keeps the test body from running without a usable directory.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  Source source(const std::string& name) const { return {file(name), SecretText(), std::nullopt}; }
  // The copy written out, for the oracles to read.
  std::string written(Document& doc, const std::string& name) {
    // Compression works on the document in memory, so it has to come before the write.
    compress_streams(doc);
    auto w = write_pdf_output(doc, file(name), output::ReplaceArg::absent());
    EXPECT_TRUE(w) << (w ? "" : w.error().message);
    EXPECT_TRUE(qpdf_check(file(name)));
    return file(name);
  }
  // googletest builds a new fixture object for each test, so file names may repeat between tests.
  tw::testing::TempDir dir_;
};

TEST_F(PageCopying, RefusalsComeInTheirOrder) {
  write_text(file("seven.pdf"), text_pdf(plain_pages(7)));
  const Source seven[] = {source("seven.pdf")};
  // No test step writes this file; it stands for a source that cannot be opened.
  const Source missing[] = {source("missing.pdf")};
  // The row {1, 99, 0} is wrong in both source index and page, and the index error has to win.
  struct Case {
    std::string what;
    std::span<const Source> sources;
    std::vector<PageRef> selections;
    std::string error;
  } cases[] = {
      // No selection: nothing is opened, so the missing file is not the reason.
      {"no selections", missing, {}, std::string(kNoPagesText)},
      {"no sources", {}, {{0, 1, 0}}, std::string(kBadSourceIndexText)},
      {"page 0", seven, {{0, 0, 0}}, "沒有第 0 頁"},
      {"page 8 of 7", seven, {{0, 8, 0}}, "沒有第 8 頁"},
      {"index before page", seven, {{1, 99, 0}}, std::string(kBadSourceIndexText)},
      {"source unreadable", missing, {{0, 1, 0}}, "OPEN_FORMAT_REFUSED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto copied = copy_pages(c.sources, c.selections);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, c.error);
  }
}

TEST_F(PageCopying, PagesKeepOrderTurnsInheritanceAndTheFirstInfo) {
  // With an Info dictionary the pages start at object 5 and take two objects each, so 9 0 R is the
  // page showing A3. The outline entry is there for the last check, that it does not reach the
  // copy.
  write_text(file("a.pdf"), text_pdf({{"/Rotate 90", "A1"}, {"", "A2"}, {"/Rotate 90.0", "A3"}},
                                     "/MediaBox [0 0 300 400] /Rotate 180",
                                     "/Outlines << /First 9 0 R >>", "<< /Title (First) >>"));
  write_text(file("b.pdf"),
             text_pdf({{"", "B1"}, {"/Rotate /Odd", "B2"}}, kA4Tree, "", "<< /Title (Second) >>"));
  const Source sources[] = {source("a.pdf"), source("b.pdf")};
  // Each entry is source index, page and added turn. The second source comes first here, so the
  // title "First" below shows that the order of the sources decides, not that of the selections.
  const std::vector<PageRef> selections = {{1, 2, 0}, {0, 1, 270}, {0, 2, -90},
                                           {0, 1, 0}, {0, 3, 0},   {1, 1, -90}};
  auto copied = copy_pages(sources, selections);
  ASSERT_TRUE(copied) << copied.error().message;
  const std::string out = written(**copied, "out.pdf");
  // pdf_text puts a bar between pages, so this one string checks page order and the repeated A1.
  EXPECT_EQ(pdf_text(out), "B2|A1|A2|A1|A3|B1");
  EXPECT_EQ(pdfinfo_field(out, "Pages"), "6");
  EXPECT_EQ(pdfinfo_field(out, "Title"), "First");
  // Turns: B2's name counts as 0; A1 90 + 270; A2 inherits 180, less 90; the repeat of A1 keeps
  // its own 90; A3's 90.0; B1 none, less 90.
  const std::vector<std::string> turns = {"0", "0", "90", "90", "90", "270"};
  for (std::size_t i = 0; i < turns.size(); ++i)
    EXPECT_EQ(
        pdfinfo_field(out, "Page    " + std::to_string(i + 1) + " rot", {"-f", "1", "-l", "6"}),
        turns[i])
        << i;
  // The boxes inherited from a's tree travel with its pages.
  EXPECT_EQ(pdfinfo_field(out, "Page    2 size", {"-f", "1", "-l", "6"}).substr(0, 9), "300 x 400");
  // The outline check needs the catalog itself, so the written file is opened again.
  auto reread = open_pdf_source({out, SecretText(), std::nullopt});
  ASSERT_TRUE(reread);
  QPDFObjectHandle root = reread->doc->qpdf().getTrailer().getKey("/Root");
  EXPECT_FALSE(root.hasKey("/Outlines"));
}

TEST_F(PageCopying, EncryptedSourceGivesPlainCopy) {
  write_text(file("p.pdf"), text_pdf(plain_pages(2)));
  // qpdf takes the user password, the owner password and the key length in that order; the source
  // below is opened with the user password "u".
  ASSERT_EQ(
      run("/usr/bin/qpdf", {"--encrypt", "u", "o", "256", "--", file("p.pdf"), file("locked.pdf")})
          .code,
      0);
  const Source sources[] = {{file("locked.pdf"), SecretText("u"), std::nullopt}};
  const std::vector<PageRef> all = {{0, 1, 0}, {0, 2, 0}};
  auto copied = copy_pages(sources, all);
  ASSERT_TRUE(copied) << copied.error().message;
  const std::string out = written(**copied, "plain.pdf");
  EXPECT_NE(run("/usr/bin/qpdf", {"--show-encryption", out}).output.find("not encrypted"),
            std::string::npos);
  EXPECT_EQ(pdf_text(out), "Page 1|Page 2");
}

}  // namespace
}  // namespace tw::pdf
