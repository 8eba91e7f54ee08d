// Any text as a page's picture data: the decoder never fails other than with its two refusals,
// and what it accepts begins with the format's signature and is exactly what the text spells.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/editor/page_images.h"
#include "base/base64.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::app::editor;
  if (size == 0) return 0;
  const auto format = (data[0] & 1) ? PageImageFormat::Jpeg : PageImageFormat::Png;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto bytes = decode_page_image(text, format);
  if (!bytes) {
    if (bytes.error().message != kPageImageBadText && bytes.error().message != kPageImageTooLargeText)
      std::abort();
    return 0;
  }
  const std::string_view sig = format == PageImageFormat::Png ? "\x89PNG\r\n\x1a\n" : "\xff\xd8\xff";
  if (!std::string_view(*bytes).starts_with(sig)) std::abort();
  if (tw::base64_encode(*bytes) != tw::trim_white_space(text)) std::abort();
  return 0;
}
