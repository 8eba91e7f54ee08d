// Any bytes as an executable image: its icon is an icon file of one image that itself decodes
// within its bounds, or none; never a read outside the bytes or a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/file_icons/icon_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tw::file_icons::MemoryIconBytes source(bytes);
  // The index from the first bytes, so that both the positional and the by-ID choices run.
  const std::int32_t index = size > 0 && (data[0] & 1) ? -1 : 0;
  if (auto ico = tw::file_icons::executable_icon_file(source, index, 32)) {
    if (ico->size() < 22) __builtin_trap();
    if (auto image = tw::file_icons::decode_icon_file(*ico, 32))
      if (image->width > 32 || image->height > 32) __builtin_trap();
  }
  return 0;
}
