// Chapters rendered for the sandboxed frame: what survives of the markup, links between
// chapters, inlined pictures and their budgets, and the failures of the chapter read.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "core/epub/book_testing.h"
#include "core/epub/epub.h"

namespace tw::epub {
namespace {

using testing::BookParts;
using tw::testing::TempDir;

// Only the first bytes belong to the format. The writer goes by them and never decodes a picture,
// so the rest can be plain words.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg bytes";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png bytes";

// The title T stands in the head of every chapter built by this function, so the expected texts
// also show that the head is left out.
std::string xhtml(std::string_view body) {
  return "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><head><title>T</title></head><body>" +
         std::string(body) + "</body></html>";
}

// Link targets for the tests: chapters 1 and 2 have fixed texts, only chapter 0 varies. The
// pictures are not in the manifest, yet the tests find them, because the writer looks them up by
// their names in the archive.
BookParts three_chapters(std::string first) {
  BookParts parts;
  parts.chapters = {{"c0.xhtml", std::move(first)},
                    {"c1.xhtml", xhtml("<p>one</p>")},
                    {"ch2.xhtml", xhtml("<p>two</p>")}};
  parts.extra = {{"OEBPS/p.jpg", kJpeg},  {"OEBPS/img/p.png", kPng},
                 {"OEBPS/x.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
                 {"OEBPS/n.txt", "plain"}};
  return parts;
}

// Writes a whole book and goes through the public entry, so the gate, the manifest and the
// decoding take part in every case. The folder may go on return: the result owns its text.
Result<EpubChapter> render(std::string text, std::uint64_t index = 0) {
  TempDir dir;
  return render_epub_chapter(testing::write_book(dir, "b.epub", three_chapters(std::move(text))),
                             index);
}

TEST(EpubChapter, KeepsOnlyAllowedMarkup) {
  const std::string jpeg = "data:image/jpeg;base64," + base64_encode(kJpeg);
  // The html must match in full, so anything extra in the output fails a case, not only anything
  // lost.
  const struct {
    std::string body, html;
  } cases[] = {
      {"<script>alert(1)</script><p onclick=\"x\" style=\"color:red;text-align: CENTER\">Hi</p>",
       "<p class=\"tw-c\">Hi</p>"},
      {"<p align=\"right\">x</p><p style=\"text-align:justify\">y</p>",
       "<p class=\"tw-r\">x</p><p class=\"tw-j\">y</p>"},
      {"<p style=\"text-align:left\">x</p>", "<p>x</p>"},
      // An empty style hides the align attribute.
      {"<p style=\"\" align=\"center\">x</p>", "<p>x</p>"},
      {"<table><tr><td colspan=\"2\" rowspan=\"x\">a</td></tr></table><ol start=\"\"><li>b</li></ol>",
       "<table><tr><td colspan=\"2\">a</td></tr></table><ol start=\"\"><li>b</li></ol>"},
      {"<p id=\"a&amp;&quot;\" lang=\"zh\" dir=\"rtl\" title=\"t\" class=\"k\">x</p>",
       "<p id=\"a&amp;&quot;\" lang=\"zh\" dir=\"rtl\" title=\"t\">x</p>"},
      // Element names are lower-cased, attribute names are not.
      {"<DIV ID=\"x\">y</DIV>", "<div>y</div>"},
      {"<section2>t<b>u</b></section2><nav><p>n</p></nav>", "t<b>u</b><p>n</p>"},
      {"<p>a<br/>b<hr/><wbr></wbr>c</p>", "<p>a<br>b<hr><wbr>c</p>"},
      {"<form><input/>gone</form><video><source/>v</video><p>kept</p>", "<p>kept</p>"},
      {"<p>&nbsp;&hearts;&#x41;&#66;&lt;</p>", "<p>\u00a0&amp;hearts;AB&lt;</p>"},
      {"<p>a\r\nb\rc<![CDATA[<i>]]></p>", "<p>a\nb\nc&lt;i&gt;</p>"},
      {"<p><a href=\"ch2.xhtml#sec\">t</a><a href=\"#note1\">n</a>"
       "<a href=\"https://example.org/\">e</a><a href=\"CH2.XHTML\">c</a>"
       "<a href=\"p.jpg\">i</a><a href=\"c1.xhtml#a%20b\">s</a></p>",
       "<p><a data-chapter=\"2\" data-anchor=\"sec\">t</a>"
       "<a data-chapter=\"0\" data-anchor=\"note1\">n</a><a>e</a><a data-chapter=\"2\">c</a>"
       "<a>i</a><a data-chapter=\"1\" data-anchor=\"a b\">s</a></p>"},
      {"<div><svg xmlns=\"http://www.w3.org/2000/svg\"><text>no</text>"
       "<image width=\"1\" xlink:href=\"p.jpg\"/></svg></div>",
       "<div><img src=\"" + jpeg + "\" alt=\"\"></div>"},
      {"<img src=\"p.jpg\" alt=\"a&quot;b\"/><img src=\"img/p.png\"/>",
       "<img src=\"" + jpeg + "\" alt=\"a&quot;b\"><img src=\"data:image/png;base64," +
           base64_encode(kPng) + "\" alt=\"\">"},
      {"<img src=\"x.svg\"/>", "<img src=\"data:image/svg+xml;base64," +
                                   base64_encode("<svg xmlns=\"http://www.w3.org/2000/svg\"/>") +
                                   "\" alt=\"\">"},
      // Missing, unknown and external pictures are left out without a note.
      {"<img src=\"gone.png\"/><img src=\"n.txt\"/><img src=\"https://example.org/a.png\"/>"
       "<img/>",
       ""},
  };
  for (const auto& c : cases) {
    auto chapter = render(xhtml(c.body));
    ASSERT_TRUE(chapter) << c.body << ": " << chapter.error().message;
    EXPECT_EQ(chapter->html, c.html) << c.body;
    // Dropped elements and missing pictures are no truncation; the flag is for limits and broken
    // markup.
    EXPECT_FALSE(chapter->truncated) << c.body;
  }
}

TEST(EpubChapter, BodyStartAndBrokenMarkup) {
  // The texts come without the usual wrapper where the case is about the body tag itself.
  const struct {
    std::string text, html;
    bool truncated;
  } cases[] = {
      // Without any body tag the document is written from its first element.
      {"<div xmlns=\"http://www.w3.org/1999/xhtml\"><p>x</p></div>", "<div><p>x</p></div>",
       false},
      // "<body" in a comment: output waits for a body start tag that never comes.
      {"<html><!-- <body --><p>x</p></html>", "", false},
      {"<h:html xmlns:h=\"http://www.w3.org/1999/xhtml\"><h:body><h:p>x</h:p></h:body></h:html>",
       "<p>x</p>", false},
      // A syntax error keeps what was written and closes what is open.
      {xhtml("<div><p>a</q></p></div>"), "<div><p>a</p></div>", true},
      {xhtml("<p>a &unterminated</p>"), "<p>a </p>", true},
  };
  for (const auto& c : cases) {
    auto chapter = render(c.text);
    ASSERT_TRUE(chapter) << c.text;
    EXPECT_EQ(chapter->html, c.html) << c.text;
    // A document whose output is empty because no body began is read to its end and so does not
    // count as truncated.
    EXPECT_EQ(chapter->truncated, c.truncated) << c.text;
  }
}

TEST(EpubChapter, DeepNestingStopsAtTheLimit) {
  std::string text, open, close;
  // One div more than the limit. There is no html or body around them, so each div takes exactly
  // one frame and the last start tag is refused before the text is reached.
  for (std::size_t i = 0; i < kChapterDepth + 1; ++i) text += "<div>";
  text += "deep";
  for (std::size_t i = 0; i < kChapterDepth + 1; ++i) text += "</div>";
  for (std::size_t i = 0; i < kChapterDepth; ++i) {
    open += "<div>";
    close += "</div>";
  }
  auto chapter = render(text);
  ASSERT_TRUE(chapter);
  // The refused div leaves no trace, and the writer adds the end tags of those that were open when
  // it stopped.
  EXPECT_EQ(chapter->html, open + close);
  EXPECT_TRUE(chapter->truncated);
}

TEST(EpubChapter, PicturesStayWithinTheirLimits) {
  const auto png = [](std::size_t mib) {
    std::string bytes(mib << 20, '\0');
    // Overwrites the first 17 bytes and keeps the length, so the file stays exactly mib x 2^20
    // bytes.
    bytes.replace(0, kPng.size(), kPng);
    return bytes;
  };
  // big.png comes first to show that a refused picture spends nothing of the budget: the four
  // after it still fit.
  BookParts parts = three_chapters(
      xhtml("<p><img src=\"big.png\"/></p>" + std::string("<img src=\"a.png\"/>") +
            "<img src=\"b.png\"/><img src=\"c.png\"/><img src=\"d.png\"/><img src=\"e.png\"/>"));
  for (std::string name : {"a", "b", "c", "d", "e"})
    parts.extra.push_back({"OEBPS/" + name + ".png", png(20)});
  parts.extra.push_back({"OEBPS/big.png", png(30)});
  TempDir dir;
  auto chapter = render_epub_chapter(testing::write_book(dir, "b.epub", parts), 0);
  ASSERT_TRUE(chapter);
  // The 30 MiB picture is over the limit of one; of the five of 20 MiB the fifth is over what
  // is left of the chapter's budget.
  std::size_t images = 0;
  // Steps one past each match, so every img tag is counted once.
  for (std::size_t at = chapter->html.find("<img"); at != std::string::npos;
       at = chapter->html.find("<img", at + 1))
    ++images;
  // Four pictures take 80 MiB; a fifth would bring the total to 100 MiB.
  EXPECT_EQ(images, 4u);
  // The empty paragraph is where big.png stood.
  EXPECT_TRUE(chapter->html.starts_with("<p></p><img src=\"data:image/png;base64,"));
  EXPECT_TRUE(chapter->truncated);
}

TEST(EpubChapter, FailuresOfTheBookAndTheChapterRead) {
  TempDir dir;
  // The spaces alone fill the limit, so the markup around them takes the chapter over it.
  BookParts big = three_chapters(xhtml("<p>" + std::string(kChapterBytes, ' ') + "</p>"));
  const std::string big_path = testing::write_book(dir, "big.epub", big);
  BookParts drm = three_chapters(xhtml("<p>x</p>"));
  // The entry names an AES cipher for its content, which is enough for the book to be refused as
  // protected.
  drm.extra.push_back(
      {"META-INF/encryption.xml",
       "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
       "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
       "<enc:EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes256-cbc\"/>"
       "</enc:EncryptedData></encryption>"});
  const std::string drm_path = testing::write_book(dir, "drm.epub", drm);
  // The gate goes by the extension first: an EPUB named .zip is no book.
  const std::string zip_path = testing::write_book(dir, "b.zip", three_chapters(xhtml("")));
  const std::string good = testing::write_book(dir, "good.epub", three_chapters(xhtml("")));
  // good.epub has chapters 0 to 2, so 3 is the first index past the end. 1 << 40 would turn into 0
  // if cut to 32 bits and must be refused too.
  const struct {
    std::string path;
    std::uint64_t index;
    std::string_view text;
  } cases[] = {
      {good, 3, kOpenFormatRefusedText},
      {good, std::uint64_t(1) << 40, kOpenFormatRefusedText},
      {big_path, 0, kEpubLimitText},
      {drm_path, 0, kEpubDrmText},
      {zip_path, 0, kOpenFormatRefusedText},
      {dir / "missing.epub", 0, kOpenFormatRefusedText},
  };
  for (const auto& c : cases) {
    auto chapter = render_epub_chapter(c.path, c.index);
    ASSERT_FALSE(chapter) << c.path << " " << c.index;
    EXPECT_EQ(chapter.error().message, c.text) << c.path << " " << c.index;
  }
  // The highest valid index, from the same book whose index 3 was refused.
  auto last = render_epub_chapter(good, 2);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->html, "<p>two</p>");
}

}  // namespace
}  // namespace tw::epub
