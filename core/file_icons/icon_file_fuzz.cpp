// Any bytes as an icon file: a picture fitted within the asked square, or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/file_icons/icon_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::uint32_t edge : {16u, 48u}) {
    auto image = tw::file_icons::decode_icon_file(bytes, edge);
    if (!image) continue;
    if (image->width < 1 || image->height < 1 || image->width > edge || image->height > edge ||
        image->rgba.size() != std::size_t{image->width} * image->height * 4)
      __builtin_trap();
  }
  return 0;
}
