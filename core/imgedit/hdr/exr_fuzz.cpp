// Fuzz target: any bytes as an OpenEXR file. Whatever comes back holds its size in RGB floats.
#include <cstddef>
#include <cstdint>

#include "core/imgedit/hdr/hdr_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto got = tw::imgedit::decode_exr_rgb({data, size});
  if (got && got->rgb.size() != std::size_t(got->width) * got->height * 3) __builtin_trap();
  return 0;
}
