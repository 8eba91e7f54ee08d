// Bytes of any kind through the decoders: they never fail, always answer valid UTF-8 and one of
// their labels, and code page 437 gives one character per byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "core/textlist/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::textlist;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto decoded = decode_text_auto(bytes);
  if (!tw::utf8_valid(decoded.text)) std::abort();
  if (decoded.encoding != kUtf8Label && decoded.encoding != kUtf8BomLabel &&
      decoded.encoding != kUtf16LeLabel && decoded.encoding != kUtf16BeLabel &&
      decoded.encoding != kCp437Label)
    std::abort();
  const std::string cp437 = decode_cp437(bytes);
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < cp437.size(); ++chars) tw::utf8_next(cp437, pos);
  if (chars != size) std::abort();
  for (bool big : {false, true})
    if (!tw::utf8_valid(decode_utf16(bytes, big))) std::abort();
  (void)looks_binary(bytes);
  return 0;
}
