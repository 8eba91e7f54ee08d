// The usage stamp's reader over any bytes: a number of at most 39 digits, or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/ai/config/usage_stamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = tw::ai::usage_stamp_text(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (text && (text->empty() || text->size() > 39 || (text->size() > 1 && (*text)[0] == '0')))
    std::abort();
  return 0;
}
