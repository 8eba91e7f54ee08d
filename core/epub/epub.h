#pragma once
// The book view's reading of an EPUB book. The back end keeps no book open between calls: each
// call opens the file through the open gate, reads what it needs and closes it again.
//
// Chapters are written for a frame whose content-security policy allows only inline styles and
// `data:` images: an allow list of elements with a few attributes, no script, no style but three
// alignment classes, no href (links between chapters become `data-chapter` / `data-anchor`,
// which the page follows itself) and pictures inlined from the package under a budget.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/kinds/epub_book.h"
#include "core/package/zip_package.h"

namespace tw::epub {

inline constexpr std::uint64_t kChapterBytes = 16u << 20;
inline constexpr std::uint64_t kImageBytes = 24u << 20;
inline constexpr std::uint64_t kImageBudget = 96u << 20;
inline constexpr std::size_t kChapterDepth = 256;
inline constexpr std::uint64_t kTocBytes = 4u << 20;
inline constexpr std::size_t kTocEntries = 10000;

inline constexpr std::string_view kEpubLimitText = "EPUB_LIMIT";
inline constexpr std::string_view kEpubDrmText = "EPUB_DRM";

// The page's code for a failure of the book or of a chapter read.
std::string_view epub_error_text(kinds::EpubFailure failure);

struct EpubChapter {
  std::string html;  // the body's content only
  bool truncated = false;
};

// Chapter `index` of the book at the local `path`, rendered; the gate's text, or the text of the
// failure's kind (an index past the chapters is Refused, a chapter over 16 MiB Limit).
Result<EpubChapter> render_epub_chapter(std::string_view path, std::uint64_t index);

// A chapter's text rendered as above, with `chapter_path` its entry name in `book` (the base of
// its links and pictures).
EpubChapter render_chapter_text(std::string_view text, const kinds::EpubBook& book,
                                std::string_view chapter_path);

struct TocEntry {
  std::string label;
  std::optional<std::string> anchor;
  std::size_t chapter = 0;
  std::size_t depth = 0;
};

// The entries of the navigation document `document` (an entry name): the XHTML nav form
// (`nav_form`) or the NCX form. None when there is no document, it cannot be read, is over 4 MiB,
// is malformed, yields no entry or more than 10,000.
std::optional<std::vector<TocEntry>> epub_read_toc(const std::vector<std::string>& chapters,
                                                   const package::ZipPackage& archive,
                                                   const std::optional<std::string>& document,
                                                   bool nav_form);

// The same over a document's text already read (`base` its entry name).
std::optional<std::vector<TocEntry>> read_toc_text(const std::vector<std::string>& chapters,
                                                   std::string_view text, std::string_view base,
                                                   bool nav_form);

struct EpubInfo {
  std::string title, author, language;
  std::size_t chapters = 0;
  std::vector<TocEntry> toc;
  bool rtl = false;
};

// What the book view shows of a book before its first chapter: the nav document's contents,
// else the NCX document's, else none.
Result<EpubInfo> epub_book_info(std::string_view path);

}  // namespace tw::epub
