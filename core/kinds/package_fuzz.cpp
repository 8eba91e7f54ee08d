// Fuzz target: any bytes as a zip package (its named reads, the EPUB container and package
// document, the office relationships) and as the texts those parts hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/fs/positioned.h"
#include "core/kinds/epub_book.h"
#include "core/kinds/epub_text.h"
#include "core/kinds/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::kinds;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto reader = tw::fs::bytes_reader(bytes);
  if (auto archive = tw::package::ZipPackage::open(*reader, true)) {
    if (auto opf = epub_package_name(*archive)) {
      if (auto text = archive->read_named(*opf, kProbeEntryBytes)) {
        if (auto doc = read_package_document(tw::xml::decode_xml_bytes(*text), *opf)) {
          std::size_t at = 0;
          while (next_spine_document(at, *doc, *archive)) {
          }
        }
      }
    }
    std::uint64_t budget = tw::package::kPackageBudgetBytes;
    (void)archive->read_budgeted("_rels/.rels", tw::package::kRelsPartBytes, budget);
  }
  const std::string text = tw::xml::decode_xml_bytes(bytes);
  (void)read_package_document(text, "OEBPS/content.opf");
  if (auto rels = read_relationships(text, "xl/worksheets/sheet1.xml"))
    (void)rel_targets_of_kind(*rels, "table");
  (void)resolve_package_href("OEBPS/Text/ch1.xhtml", text);
  (void)percent_decode_lossy(text);
  return 0;
}
