// Books described for the book view: pandoc-made EPUB 2 and 3 books (a picture, nested
// headings, right-to-left), and the fallbacks of the table of contents.
#include <gtest/gtest.h>

#include <chrono>

#include "base/base64.h"
#include "base/testing/process.h"
#include "core/epub/book_testing.h"
#include "core/epub/epub.h"

namespace tw::epub {
namespace {

using tw::testing::Child;
using tw::testing::TempDir;

// A one-pixel PNG written by Python's zlib, a small markdown text with nested headings, and
// the books pandoc makes of them.
constexpr const char* kMaker = R"PY(
import os, struct, sys, zlib
out = sys.argv[1]
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
with open(os.path.join(out, 'p.png'), 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(b'\x00\xff\x00\x00')) + chunk(b'IEND', b''))
with open(os.path.join(out, 'in.md'), 'w') as f:
    f.write('# One\n\nText ![pic](p.png)\n\n## One A\n\nMore <b>bold</b>\n\n# Two\n\n[back](#one)\n')
)PY";

// The two books are made once and shared by the suite, since making them runs Python once and
// pandoc twice. The tests only read them; a test that changed one would affect the others.
class PandocBooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const auto env = tw::testing::environment_with({});
    Child maker("/usr/bin/python3", {"-c", kMaker, dir_->path()}, env);
    // pandoc reads p.png and in.md from the same folder, so it runs only if this step ended with
    // exit code 0.
    made_ = maker.wait(std::chrono::minutes(1)) == 0;
    const auto pandoc = [&](std::vector<std::string> args) {
      Child p("/usr/bin/pandoc", args, env);
      if (p.wait(std::chrono::minutes(2)) != 0) {
        ADD_FAILURE() << p.output();
        // One failed book fails the whole suite: the flag outlives this function and SetUp checks
        // it before each test.
        made_ = false;
      }
    };
    if (made_) {
      // in.md names its picture as plain p.png; the resource path lets pandoc find it whatever the
      // working directory is.
      pandoc({"--resource-path", dir_->path(), "-t", "epub3", "-M", "title=Book", "-M",
              "author=Ann", "-M", "lang=he", "-M", "page-progression-direction=rtl", "-o",
              *dir_ / "b3.epub", *dir_ / "in.md"});
      pandoc({"--resource-path", dir_->path(), "-t", "epub2", "-M", "title=Book2", "-M", "lang=en-US", "-o",
              *dir_ / "b2.epub", *dir_ / "in.md"});
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test opens a book that is
    // not there.
    if (!made_) GTEST_FAIL() << "the books could not be made";
  }
  // The member as unzip reads it.
  static std::string member(const std::string& book, const std::string& name) {
    // A separate program unpacks the member, so the expected picture bytes do not come from the
    // code under test.
    Child unzip("/usr/bin/unzip", {"-p", book, name}, tw::testing::environment_with({}));
    EXPECT_EQ(unzip.wait(std::chrono::minutes(1)), 0);
    return unzip.output();
  }
  static inline TempDir* dir_ = nullptr;
  static inline bool made_ = false;
};

// Flattens the table of contents to one comparable line, each entry as depth:chapter:label with
// #anchor if there is one. The entry One A, one level down in chapter 1, reads 1:1:One A#one-a.
std::string shown(const std::vector<TocEntry>& toc) {
  std::string out;
  for (const auto& e : toc) {
    if (!out.empty()) out += ' ';
    out += std::to_string(e.depth) + ":" + std::to_string(e.chapter) + ":" + e.label;
    if (e.anchor) out += "#" + *e.anchor;
  }
  return out;
}

TEST_F(PandocBooks, DescribeTheBook) {
  const struct {
    std::string file, title, author, language, toc;
    bool rtl;
  } cases[] = {
      // EPUB 3: the nav document; its landmarks nav is not the table of contents.
      {"b3.epub", "Book", "Ann", "he", "0:1:One#one 1:1:One A#one-a 0:2:Two#two", true},
      // EPUB 2: no nav in the manifest, so the NCX document, title page included.
      {"b2.epub", "Book2", "", "en-US", "0:0:Book2 0:1:One#one 1:1:One A#one-a 0:2:Two#two",
       false},
  };
  for (const auto& c : cases) {
    auto info = epub_book_info(*dir_ / c.file);
    ASSERT_TRUE(info) << c.file << ": " << info.error().message;
    EXPECT_EQ(info->title, c.title) << c.file;
    EXPECT_EQ(info->author, c.author) << c.file;
    EXPECT_EQ(info->language, c.language) << c.file;
    // A title page and one chapter for each of the two top headings; One A lies inside chapter 1
    // and adds none.
    EXPECT_EQ(info->chapters, 3u) << c.file;
    EXPECT_EQ(shown(info->toc), c.toc) << c.file;
    EXPECT_EQ(info->rtl, c.rtl) << c.file;
  }
}

TEST_F(PandocBooks, ChaptersAreSafeAndHoldTheirPictures) {
  for (std::string file : {"b3.epub", "b2.epub"}) {
    const std::string book = *dir_ / file;
    std::string all;
    for (std::uint64_t i = 0; i < 3; ++i) {
      auto chapter = render_epub_chapter(book, i);
      ASSERT_TRUE(chapter) << file << " " << i;
      EXPECT_FALSE(chapter->truncated) << file << " " << i;
      all += chapter->html;
    }
    // Open pieces of tags and attributes, so that whatever starts this way is caught, no matter
    // what follows it.
    for (std::string_view banned : {"<script", "style=", "href=", "<link", "<meta"})
      EXPECT_EQ(all.find(banned), std::string::npos) << file << " holds " << banned;
    EXPECT_NE(all.find("<h1>One</h1>"), std::string::npos) << all;
    EXPECT_NE(all.find("<h2>One A</h2>"), std::string::npos) << all;
    EXPECT_NE(all.find("<b>bold</b>"), std::string::npos) << all;
    // The data URL must hold exactly the bytes of the picture in the archive, under the name
    // pandoc gives it there.
    EXPECT_NE(all.find("<img src=\"data:image/png;base64," +
                       base64_encode(member(book, "EPUB/media/file0.png")) + "\" alt=\"pic\">"),
              std::string::npos)
        << all;
    // The link is written under Two but aims at the heading One, which pandoc puts in another
    // chapter file, so the number is that of chapter 1.
    EXPECT_NE(all.find("<a data-chapter=\"1\" data-anchor=\"one\">back</a>"), std::string::npos)
        << all;
  }
}

TEST(EpubBookInfo, TableOfContentsFallsBack) {
  // A nav document without a table of contents: its only nav is the landmarks, and the quoted toc
  // in a class attribute must not pass for one.
  const std::string nav_without_toc =
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
      "<body><nav epub:type=\"landmarks\"><a href=\"c.xhtml\">L</a></nav>"
      "<p class=\"'toc'\"/></body></html>";
  const std::string ncx =
      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap><navPoint><navLabel><text>"
      "From NCX</text></navLabel><content src=\"c.xhtml\"/></navPoint></navMap></ncx>";
  const std::string nav_item =
      "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
      "properties=\"nav\"/>";
  const std::string ncx_item =
      "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
  const struct {
    std::string name, manifest, toc;
  } cases[] = {
      {"nav-ncx.epub", nav_item + ncx_item, "0:0:From NCX"},
      {"ncx.epub", ncx_item, "0:0:From NCX"},
      {"none.epub", "", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    testing::BookParts parts;
    parts.chapters = {{"c.xhtml", "<html><body><p>x</p></body></html>"}};
    parts.manifest_extra = c.manifest;
    // Every book contains both files; the cases differ only in what the manifest lists. none.epub
    // therefore shows that an unlisted toc.ncx is not used.
    parts.extra = {{"OEBPS/nav.xhtml", nav_without_toc}, {"OEBPS/toc.ncx", ncx}};
    auto info = epub_book_info(testing::write_book(dir, c.name, parts));
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(shown(info->toc), c.toc) << c.name;
    EXPECT_EQ(info->chapters, 1u);
  }
}

}  // namespace
}  // namespace tw::epub

namespace tw::epub {
namespace {

// Of several nav documents the first in the manifest serves, whatever order the manifest is
// kept in afterwards.
TEST(EpubBookInfo, FirstNavDocumentInManifestOrder) {
  testing::BookParts parts;
  parts.chapters = {{"c.xhtml", "<html><body><p>x</p></body></html>"}};
  // Each nav document labels its single link with its own number, so the label in the result tells
  // which one was read. The nav elements have no epub:type, and the list is still taken.
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    parts.manifest_extra += "<item id=\"nav" + n + "\" href=\"nav" + n +
                            ".xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>";
    parts.extra.push_back({"OEBPS/nav" + n + ".xhtml",
                           "<html><body><nav><a href=\"c.xhtml\">Nav " + n +
                               "</a></nav></body></html>"});
  }
  TempDir dir;
  auto info = epub_book_info(testing::write_book(dir, "navs.epub", parts));
  ASSERT_TRUE(info);
  EXPECT_EQ(shown(info->toc), "0:0:Nav 0");
}

}  // namespace
}  // namespace tw::epub
