// Fuzz target: any bytes as a gain-map photo and as gain-map metadata. A rebuilt picture holds
// four floats for each of its pixels, and the metadata reader always answers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/imgedit/hdr/gain_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tw::imgedit::read_gain_map_metadata(
      std::string_view(reinterpret_cast<const char*>(data), size));
  auto got = tw::imgedit::decode_gain_map_hdr({data, size});
  if (got && got->rgba.size() != std::size_t(got->width) * got->height * 4) __builtin_trap();
  return 0;
}
