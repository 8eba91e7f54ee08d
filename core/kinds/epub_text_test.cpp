/*
 * Runs the shared EPUB string helpers on small inputs and compares each result exactly: percent
 * decoding, hrefs resolved against a base entry, and chapter lookup by path. Everything works on
 * plain strings, so no package has to be built.
 */
#include "core/kinds/epub_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::kinds {
namespace {

TEST(EpubText, PercentEscapes) {
  EXPECT_EQ(percent_decode_lossy("a%20b%2"), "a b%2");
  EXPECT_EQ(percent_decode_lossy("%zz"), "%zz");
  EXPECT_EQ(percent_decode_lossy("%E4%B8%AD"), "\u4E2D");
  // The byte 0xFF cannot occur in UTF-8, so it decodes to the replacement character instead of
  // being passed on raw.
  EXPECT_EQ(percent_decode_lossy("%FF"), "\uFFFD");
}

TEST(EpubText, HrefsResolveInsideThePackageOnly) {
  // Two folders deep, so one ".." leaves OEBPS and the third ".." of "../../../x.jpg" has no
  // folder to take back.
  const std::string base = "OEBPS/Text/ch1.xhtml";
  const struct {
    std::string base, href;
    std::optional<PackageHref> want;
  } cases[] = {
      {base, "../Images/p%201.jpg#x", PackageHref{"OEBPS/Images/p 1.jpg", "x"}},
      {base, "/cover.xhtml", PackageHref{"cover.xhtml", std::nullopt}},
      {base, "#note", PackageHref{base, "note"}},
      {base, "ch2.xhtml?q=1", PackageHref{"OEBPS/Text/ch2.xhtml", std::nullopt}},
      {base, "  ch2.xhtml\u00A0", PackageHref{"OEBPS/Text/ch2.xhtml", std::nullopt}},
      {base, "../../../x.jpg", std::nullopt},
      {base, "mailto:someone", std::nullopt},
      {base, "http://example.com/a", std::nullopt},
      {base, "//x/y", std::nullopt},
      {base, "a:b/c.xhtml", std::nullopt},
      {base, "a b:c.xhtml", PackageHref{"OEBPS/Text/a b:c.xhtml", std::nullopt}},
      {base, "", std::nullopt},
      {"content.opf", "chap1.xhtml", PackageHref{"chap1.xhtml", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_package_href(c.base, c.href), c.want) << c.href;

  const std::vector<std::string> chapters = {"A/One.xhtml", "a/one.xhtml", "b.xhtml"};
  // Index 0 matches too when case is ignored, but the exact match at index 1 wins.
  EXPECT_EQ(find_chapter_index(chapters, "a/one.xhtml"), 1u);
  EXPECT_EQ(find_chapter_index(chapters, "A/ONE.XHTML"), 0u);
  EXPECT_EQ(find_chapter_index(chapters, "c.xhtml"), std::nullopt);
}

}  // namespace
}  // namespace tw::kinds
