/*
 * Splits small PDFs whose pages carry their own number as text, so the output shows which pages
 * went where. The fixture's make() writes a source, and split() runs split_pdf and turns each
 * written file into "name=text", letting one comparison cover names, order and content. The tests
 * go through the modes, the refusals, and then taken names and a changed source.
 */
#include "core/pdf/split.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/pdf/pdf_testing.h"

namespace tw::pdf {
namespace {

using namespace tw::pdf::testing;
using tw::testing::write_text;

class PdfSplit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string make(const std::string& name, int pages) {
    write_text(dir_ / name, text_pdf(plain_pages(pages)));
    return dir_ / name;
  }
  // The names written into `out`, and each file's text.
  std::vector<std::string> split(const std::string& source, const SplitMode& mode,
                                 const std::string& out, std::string* error = nullptr) {
    // The list is read even when the split failed, since the parts finished before that are still
    // reported.
    std::vector<Written> written;
    auto r = split_pdf({source, SecretText(), std::nullopt}, mode, out, written);
    if (error) *error = r ? "" : r.error().message;
    // A failure is accepted only from a caller that passed `error` and so means to look at it.
    EXPECT_TRUE(r || error) << r.error().message;
    std::vector<std::string> names;
    for (const auto& w : written) {
      EXPECT_TRUE(qpdf_check(w.path));
      EXPECT_EQ(w.bytes, std::filesystem::file_size(w.path));
      names.push_back(std::filesystem::path(w.path).filename().string() + "=" + pdf_text(w.path));
    }
    return names;
  }
  tw::testing::TempDir dir_;
};

TEST_F(PdfSplit, ModesNameTheirParts) {
  const std::string seven = make("report.pdf", 7);
  // The cases cover a short last run, a run longer than the document, all four kinds of separator
  // mark but the line break, an open range, a reversed one and a repeated page.
  struct Case {
    SplitMode mode;
    std::vector<std::string> files;
  } cases[] = {
      {SplitEvery{3},
       {"report_1-3.pdf=Page 1|Page 2|Page 3", "report_4-6.pdf=Page 4|Page 5|Page 6",
        "report_7.pdf=Page 7"}},
      {SplitEvery{8}, {"report_1-7.pdf=Page 1|Page 2|Page 3|Page 4|Page 5|Page 6|Page 7"}},
      {SplitRanges{"1 - 3, 5;7-|6-5"},
       {"report_1-3.pdf=Page 1|Page 2|Page 3", "report_5.pdf=Page 5", "report_7-.pdf=Page 7",
        "report_6-5.pdf=Page 6|Page 5"}},
      {SplitRanges{"2,2"}, {"report_2.pdf=Page 2", "report_2 (2).pdf=Page 2"}},
  };
  int n = 0;
  // Each case gets its own folder; in a shared one, files from an earlier case would force " (2)"
  // onto later names.
  for (const auto& c : cases) {
    const std::string out = dir_ / ("out" + std::to_string(n++));
    EXPECT_EQ(split(seven, c.mode, out), c.files);
  }
  // Only the last extension goes, so "a.b.pdf" gives the stem "a.b".
  const std::string three = make("a.b.pdf", 3);
  EXPECT_EQ(split(three, SplitEach{}, dir_ / "each"),
            (std::vector<std::string>{"a.b_1.pdf=Page 1", "a.b_2.pdf=Page 2", "a.b_3.pdf=Page 3"}));
  // A name whose only dot leads it keeps it whole (the open gate takes no file named ".pdf", so
  // the stem is checked on its own).
  EXPECT_EQ(split_stem("/x/.pdf"), ".pdf");
  EXPECT_EQ(split_stem("/x/.."), "..");
  EXPECT_EQ(split_stem("/x/"), "split");
}

TEST_F(PdfSplit, RefusalsWriteNothing) {
  const std::string ten = make("report.pdf", 10);
  struct Case {
    SplitMode mode;
    std::string error;
  } cases[] = {
      {SplitEvery{0}, std::string(kSplitSizeZeroText)},
      {SplitRanges{"  "}, std::string(kSplitRangesBlankText)},
      {SplitRanges{"1, 99"}, "頁碼超出範圍(共 10 頁):99"},
      {SplitRanges{",;  |"}, "沒有指定任何頁"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_TRUE(split(ten, c.mode, dir_ / "none", &error).empty());
    EXPECT_EQ(error, c.error);
    // The missing folder shows that the mode is refused before split_pdf creates anything.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none"));
  }
}

TEST_F(PdfSplit, TakenNamesAreKeptAndAChangedSourceStops) {
  const std::string src = make("report.pdf", 3);
  // The folder exists already and holds one of the planned names. Only that part is renamed, and
  // the file that was there keeps its content.
  std::filesystem::create_directory(dir_ / "out");
  write_text(dir_ / "out/report_1.pdf", "mine");
  EXPECT_EQ(split(src, SplitEvery{1}, dir_ / "out"),
            (std::vector<std::string>{"report_1 (2).pdf=Page 1", "report_2.pdf=Page 2",
                                      "report_3.pdf=Page 3"}));
  EXPECT_EQ(tw::testing::read_text(dir_ / "out/report_1.pdf"), "mine");

  // The token belongs to the three-page file, but the path holds a four-page one by the time
  // split_pdf receives it.
  auto token = open_pdf_source({src, SecretText(), std::nullopt})->version_token;
  write_text(src, text_pdf(plain_pages(4)));
  std::vector<Written> written;
  auto r = split_pdf({src, SecretText(), token}, SplitEach{}, dir_ / "late", written);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kSourceChangedText);
}

}  // namespace
}  // namespace tw::pdf
