// Fuzz target: any bytes as a whole zip file given to the central-directory scanner.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/archive/zip_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read_at = [&](std::uint64_t offset,
                           std::span<char> buf) -> tw::Result<std::size_t> {
    if (offset >= size) return 0;
    const std::size_t n = std::min<std::size_t>(buf.size(), size - offset);
    std::memcpy(buf.data(), data + offset, n);
    return n;
  };
  (void)tw::archive::scan_zip_directory(size, read_at);
  return 0;
}
