// Fuzz target: any bytes as a page picture (they are Base64-encoded first, so the decoders see
// them as they are), and as the Base64 text itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.h"
#include "core/ocr/worker/worker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tw::ocr::decode_ocr_image(tw::base64_encode(bytes), 256);
  (void)tw::ocr::decode_ocr_image(bytes, 256);
  return 0;
}
