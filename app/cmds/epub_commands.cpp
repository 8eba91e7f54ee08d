/*
 * Answers the book viewer's two requests, one for a book's details and contents list and one for a
 * single chapter as HTML. Each handler cleans and checks the path, calls the EPUB reader and moves
 * the result into the contract's answer type; an error at either step is returned as it stands.
 */
#include "app/cmds/epub_commands.h"

#include "app/cmds/locations.h"

#include "contract/epub_commands.h"
#include "core/epub/epub.h"
#include "core/items/items.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

// The book's local path: trimmed, refused on a server before anything is touched, normalised.
Result<std::string> book_path(std::string_view text) {
  return local_path_of_text(text, items::kRemoteUnsupportedText);
}

Result<EpubBookInfo> epub_open(Call&, const cmd::EpubOpen::Args& args) {
  const std::string path = TW_TRY(book_path(args.path));
  epub::EpubInfo info = TW_TRY(epub::epub_book_info(path));
  std::vector<EpubTocEntry> toc;
  toc.reserve(info.toc.size());
  // Strings are moved out of the entry, which is not read again afterwards; the order of entries
  // is kept.
  for (auto& e : info.toc) toc.push_back({std::move(e.label), e.chapter, std::move(e.anchor), e.depth});
  return EpubBookInfo{std::move(info.title), std::move(info.author), std::move(info.language),
                      info.chapters,        std::move(toc),         info.rtl};
}

Result<EpubChapterHtml> epub_chapter(Call&, const cmd::EpubChapter::Args& args) {
  const std::string path = TW_TRY(book_path(args.path));
  epub::EpubChapter chapter = TW_TRY(epub::render_epub_chapter(path, args.index));
  // The truncated flag is passed on so the page can tell a shortened chapter from a whole one.
  return EpubChapterHtml{std::move(chapter.html), chapter.truncated};
}

}  // namespace

std::vector<CommandRow> epub_command_rows() {
  return {typed_row<cmd::EpubOpen>(epub_open), typed_row<cmd::EpubChapter>(epub_chapter)};
}

}  // namespace tw::app
