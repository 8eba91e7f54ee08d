// Fuzz target: any bytes as the OCR worker's request on its standard input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/main/ocr_worker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tw::app::read_ocr_request_kind(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
