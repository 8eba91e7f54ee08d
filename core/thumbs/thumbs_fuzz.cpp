// Fuzz target: any bytes through the decoders, the scaler and the encoders. The size is taken
// from the first byte so both reduction and enlargement are reached.
#include <cstddef>
#include <cstdint>

#include "core/thumbs/thumbs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  (void)tw::thumbs::thumbnail_of_bytes({data + 1, size - 1}, std::uint32_t(data[0]) * 2);
  return 0;
}
