// Fuzz target: the PPMd decoder over any bytes. The first byte is the model order, the next two
// the model memory in KiB (at most 64 MiB), the next three the output size; the rest is the
// range coder's stream.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/archive/memory_reader_testing.h"
#include "core/archive/sevenz_format.h"

using tw::archive::testing::MemoryReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint32_t kib = (data[1] | (data[2] << 8)) % 65536 + 2;
  const std::uint32_t mem = kib * 1024;
  const std::uint8_t props[5] = {data[0], static_cast<std::uint8_t>(mem),
                                 static_cast<std::uint8_t>(mem >> 8),
                                 static_cast<std::uint8_t>(mem >> 16),
                                 static_cast<std::uint8_t>(mem >> 24)};
  const std::uint64_t out_size = data[3] | (data[4] << 8) | (data[5] << 16);
  auto reader = tw::archive::sevenz::make_ppmd_reader(
      std::make_unique<MemoryReader>(data + 6, size - 6), props, out_size);
  if (!reader) return 0;
  const tw::CancelToken never;
  char buf[16384];
  for (;;) {
    auto n = (*reader)->read(buf, never);
    if (!n || *n == 0) break;
  }
  return 0;
}
