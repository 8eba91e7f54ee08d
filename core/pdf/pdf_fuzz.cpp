// Fuzz target: any bytes opened as a PDF (with and without a password), their facts read and
// their pages copied into a new document that is then serialised; the same bytes decoded as a
// text string of the Info dictionary and read as a typed page list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pdf/facts.h"
#include "core/pdf/page_list.h"
#include "core/pdf/pages.h"
#include "core/pdf/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)tw::pdf::decode_pdf_text(bytes);
  // A page list names only pages of the document, however the text reads.
  if (auto pages = tw::pdf::parse_page_list(bytes, 50))
    for (auto p : *pages)
      if (p == 0 || p > 50) __builtin_trap();
  for (std::string_view password : {"", "user"}) {
    auto opened = tw::pdf::open_pdf_bytes(bytes, password);
    if (!opened) continue;
    const auto facts = tw::pdf::facts_of(*opened);
    if (facts.sizes.size() != facts.pages) __builtin_trap();
    std::vector<tw::pdf::PageRef> all;
    for (std::uint32_t p = 1; p <= facts.pages && p <= 64; ++p) all.push_back({0, p, 90});
    const std::shared_ptr<tw::pdf::Document> sources[] = {opened->doc};
    if (auto copied = tw::pdf::copy_opened_pages(sources, all)) {
      tw::pdf::compress_streams(**copied);
      (void)tw::pdf::serialise(**copied);
    }
  }
  return 0;
}
