// Fuzz target: any bytes as the OCR worker's request on its standard input, and as the reply the
// launcher reads; what reads back is written again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/ocr/protocol/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto request = tw::ocr::read_ocr_request(bytes)) {
    auto text = tw::ocr::ocr_request_json(*request);
    if (text) {
      auto again = tw::ocr::read_ocr_request(*text);
      if (!again || *again != *request) std::abort();
    }
  }
  (void)tw::ocr::read_ocr_reply(bytes);
  return 0;
}
