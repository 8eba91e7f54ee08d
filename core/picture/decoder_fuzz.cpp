// Fuzz target: any bytes through one decoder (TW_FUZZ_DECODER names it), once in the file's own
// layout and once as RGBA fitted into a box whose edge comes from the first byte, so both the
// whole decode and the reduced one are reached.
#include <cstddef>
#include <cstdint>

#include "core/picture/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> bytes{data + 1, size - 1};
  (void)tw::picture::TW_FUZZ_DECODER(bytes, {});
  (void)tw::picture::TW_FUZZ_DECODER(bytes, {.fit_edge = std::uint32_t(data[0]) * 2 + 1});
  return 0;
}
