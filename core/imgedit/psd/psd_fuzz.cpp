// Fuzz target: any bytes as a layered document, read for its merged image and for its first
// layer, and as PackBits rows. Whatever comes back has the document's size in RGBA 8-bit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/imgedit/psd/psd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (bool base : {false, true}) {
    if (auto got = tw::imgedit::read_psd(bytes, base)) {
      if (got->picture.layout != tw::picture::Layout::Rgba8 ||
          got->picture.as<std::uint8_t>().size() != got->picture.pixel_count() * 4)
        __builtin_trap();
    }
  }
  std::vector<std::uint8_t> out;
  const std::size_t expected = size > 0 ? data[0] : 0;
  const bool exact = tw::imgedit::unpack_bits(bytes.substr(size > 0 ? 1 : 0), expected, out);
  if (exact && out.size() != expected) __builtin_trap();
  if (out.size() > expected) __builtin_trap();
  return 0;
}
