// Fuzz target: any bytes as a JPEG XR file. Whatever comes back holds its size in its own form.
#include <cstddef>
#include <cstdint>

#include "core/imgedit/hdr/hdr_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto got = tw::imgedit::decode_jxr({data, size});
  if (!got) return 0;
  const std::size_t pixels = std::size_t(got->width) * got->height;
  if (got->high_range ? got->linear.size() != pixels * 4 : got->rgba8.size() != pixels * 4)
    __builtin_trap();
  return 0;
}
