// Fuzz target: any bytes as Base64 text, and as bytes to encode. The decoder is strict, so a text
// it takes is the one encoding of what it decodes to; every encoding decodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto decoded = tw::base64_decode(bytes))
    if (tw::base64_encode(*decoded) != bytes) std::abort();
  auto again = tw::base64_decode(tw::base64_encode(bytes));
  if (!again || *again != bytes) std::abort();
  return 0;
}
