// Fuzz target: any bytes as a RAR file given to the signature check and the RAR 4 and RAR 5 header scans.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/archive/rar_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tw::archive::read_rar_signature(bytes.substr(0, 64));
  const auto read_at = [&](std::uint64_t offset, std::span<char> buf) -> tw::Result<std::size_t> {
    if (offset >= size) return 0;
    const std::size_t n = std::min<std::size_t>(buf.size(), size - offset);
    std::memcpy(buf.data(), data + offset, n);
    return n;
  };
  (void)tw::archive::rar_file_facts(size, true, read_at);
  (void)tw::archive::rar_file_facts(size, false, read_at);
  return 0;
}
