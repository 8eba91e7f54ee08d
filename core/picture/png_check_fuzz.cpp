// Fuzz target: any bytes through the PNG structure check. Bytes it accepts must carry the
// signature and an end chunk it can find again, and cutting the end chunk off must refuse them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/picture/png_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes{data, size};
  if (!tw::picture::check_png_data(bytes)) return 0;
  const auto end = tw::picture::find_png_end(bytes);
  if (!end || size < 45 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0) std::abort();
  // Without any end chunk in reach the same bytes are refused.
  std::vector<std::uint8_t> cut(data, data + *end);
  while (auto again = tw::picture::find_png_end(cut)) cut.resize(*again);
  if (tw::picture::check_png_data(cut)) std::abort();
  return 0;
}
