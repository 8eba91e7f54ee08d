// Any bytes as an SVG icon: the render helper answers an image of the asked size or an error,
// never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/file_icons/svg_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bound the document: theme icons are small, and a fuzzer's huge inputs only time out.
  if (size > 64 * 1024) return 0;
  auto image = tw::file_icons::render_svg_icon(
      std::string_view(reinterpret_cast<const char*>(data), size), 16);
  if (image && image->rgba.size() != 16u * 16u * 4u) __builtin_trap();
  return 0;
}
