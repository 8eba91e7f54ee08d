// Fuzz target: any bytes as the head of a KeePass database.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/kinds/kdbx_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tw::kinds::kdbx_header_check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
