// Fuzz target: any bytes parsed as a multistatus reply, with and without a cap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dav/multistatus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)tw::dav::parse_multistatus(body, std::nullopt);
  (void)tw::dav::parse_multistatus(body, 2);
  return 0;
}
