// The table of contents from the nav document and from the NCX document.
#include <gtest/gtest.h>

#include "core/epub/epub.h"

namespace tw::epub {
namespace {

const std::vector<std::string> kChapters = {"OEBPS/c1.xhtml", "OEBPS/c2.xhtml",
                                            "OEBPS/text/c3.xhtml"};

// Entries as "depth:chapter:label#anchor" lines, "none" without a list.
std::string shown(const std::optional<std::vector<TocEntry>>& toc) {
  if (!toc) return "none";
  std::string out;
  for (const auto& e : *toc) {
    if (!out.empty()) out += ' ';
    out += std::to_string(e.depth) + ":" + std::to_string(e.chapter) + ":" + e.label;
    if (e.anchor) out += "#" + *e.anchor;
  }
  return out;
}

std::string nav_doc(std::string_view body) {
  return "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
         "<body>" +
         std::string(body) + "</body></html>";
}

TEST(EpubToc, NavForm) {
  const struct {
    std::string body, entries;
  } cases[] = {
      {"<nav epub:type=\"landmarks\"><ol><li><a href=\"c2.xhtml\">L</a></li></ol></nav>"
       "<nav epub:type=\"toc\"><ol><li><a href=\"c1.xhtml\">One</a></li></ol></nav>",
       "0:0:One"},
      {"<nav epub:type=\"toc foo\"><ol><li><a href=\"c1.xhtml\">One</a></li></ol></nav>"
       "<nav epub:type=\"toc\"><ol><li><a href=\"c2.xhtml\">Later</a></li></ol></nav>",
       "0:0:One"},
      // Without any quoted toc the first nav counts; with the id "toc" it does not.
      {"<nav><ol><li><a href=\"c1.xhtml\">One</a></li></ol></nav>", "0:0:One"},
      {"<nav id=\"toc\"><ol><li><a href=\"c1.xhtml\">One</a></li></ol></nav>", "none"},
      {"<nav epub:type=\"toc\"><ol><li><a href=\"c1.xhtml\">One</a><ol><li>"
       "<a href=\"c1.xhtml#s2\">Two</a></li></ol></li><li><a href=\"text/c3.xhtml\">Three</a>"
       "</li></ol></nav>",
       "0:0:One 1:0:Two#s2 0:2:Three"},
      {"<nav epub:type=\"toc\"><ol><li><a href=\"c1.xhtml\"><span>1</span>  Intro\n &amp; "
       "more</a></li><li><a href=\"c2.xhtml\"> \n </a></li></ol></nav>",
       "0:0:1 Intro & more"},
      // Pictures, style sheets, outside addresses and documents not in the spine are left
      // out; a link in another case still finds its chapter.
      {"<nav epub:type=\"toc\"><ol><li><a href=\"p.png\">P</a></li><li><a href=\"s.css\">S</a>"
       "</li><li><a href=\"https://example.org/c1.xhtml\">W</a></li><li><a href=\"notes.xhtml\">"
       "N</a></li><li><a href=\"C2.XHTML#x%41\">Two</a></li><li><a>no href</a></li></ol></nav>",
       "0:1:Two#xA"},
      // A syntax error drops even the good links before it.
      {"<nav epub:type=\"toc\"><ol><li><a href=\"c1.xhtml\">One</a></li></ol></nav><p></b>",
       "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(read_toc_text(kChapters, nav_doc(c.body), "OEBPS/nav.xhtml", true)),
              c.entries)
        << c.body;
}

TEST(EpubToc, NcxForm) {
  const auto ncx = [](std::string_view map) {
    return "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><docTitle><text>Book</text>"
           "</docTitle><navMap>" +
           std::string(map) + "</navMap></ncx>";
  };
  const struct {
    std::string map, entries;
  } cases[] = {
      {"<navPoint><navLabel><text>One</text></navLabel><content src=\"c1.xhtml\"/>"
       "<navPoint><navLabel><text>Sub &amp; more</text></navLabel>"
       "<content src=\"c1.xhtml#s\"/></navPoint></navPoint>"
       "<navPoint><navLabel><text>Three</text></navLabel><content src=\"text/c3.xhtml\"/>"
       "</navPoint>",
       "0:0:One 1:0:Sub & more#s 0:2:Three"},
      // The label must come before the content.
      {"<navPoint><content src=\"c1.xhtml\"/><navLabel><text>Late</text></navLabel></navPoint>",
       "none"},
      // A skipped content leaves room for a later one of the same point.
      {"<navPoint><navLabel><text>Two</text></navLabel><content src=\"gone.xhtml\"/>"
       "<content src=\"c2.xhtml\"/><content src=\"c1.xhtml\"/></navPoint>",
       "0:1:Two"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(read_toc_text(kChapters, ncx(c.map), "OEBPS/toc.ncx", false)), c.entries)
        << c.map;
}

TEST(EpubToc, EntryLimit) {
  const auto nav = [](std::size_t n) {
    std::string list;
    for (std::size_t i = 0; i < n; ++i) list += "<li><a href=\"c1.xhtml\">x</a></li>";
    return nav_doc("<nav epub:type=\"toc\"><ol>" + list + "</ol></nav>");
  };
  auto full = read_toc_text(kChapters, nav(kTocEntries), "OEBPS/nav.xhtml", true);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), kTocEntries);
  EXPECT_FALSE(read_toc_text(kChapters, nav(kTocEntries + 1), "OEBPS/nav.xhtml", true));
}

}  // namespace
}  // namespace tw::epub
