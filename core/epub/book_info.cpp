/*
 * Describes an EPUB for the book view; once the book opens, a missing table of contents only
 * leaves that list empty.
 */
#include "core/epub/epub.h"
#include "core/kinds/gate.h"

namespace tw::epub {

Result<EpubInfo> epub_book_info(std::string_view path) {
  kinds::CheckedFile file = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Epub}));
  auto book = kinds::epub_open_book(std::move(file));
  if (!book) return fail(std::string(epub_error_text(book.error())));
  auto toc = epub_read_toc(book->chapters, book->archive, book->nav, true);
  // Also reached when a nav document exists but holds no table of contents, so the NCX gets its
  // turn.
  if (!toc) toc = epub_read_toc(book->chapters, book->archive, book->ncx, false);
  return EpubInfo{std::move(book->title),
                  std::move(book->creator),
                  std::move(book->language),
                  book->chapters.size(),
                  toc ? std::move(*toc) : std::vector<TocEntry>{},
                  book->rtl};
}

}  // namespace tw::epub
