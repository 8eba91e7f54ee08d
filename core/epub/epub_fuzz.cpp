// Fuzz target: any bytes as a chapter to render and as a nav or NCX document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/epub/epub.h"
#include "core/fs/positioned.h"
#include "core/xml/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw;
  // An empty zip archive: the chapter's pictures are never found, its links still resolve.
  static const std::string kEmptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  static auto reader = fs::bytes_reader(kEmptyZip);
  static auto archive = package::ZipPackage::open(*reader, true);
  if (!archive) return 0;
  static kinds::EpubBook book{std::move(*archive), {}, {}, {}, {"OEBPS/c.xhtml", "OEBPS/d.xhtml"},
                              {}, {}, false};
  const std::string text =
      xml::decode_xml_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)epub::render_chapter_text(text, book, "OEBPS/c.xhtml");
  (void)epub::read_toc_text(book.chapters, text, "OEBPS/nav.xhtml", true);
  (void)epub::read_toc_text(book.chapters, text, "OEBPS/toc.ncx", false);
  return 0;
}
