// Bytes of any kind through the decoders and the detector: they never fail, always answer valid
// UTF-8 and a label (one of the marks' or an encoding's name), code page 437 gives one character
// per byte, every legacy encoding decodes anything, and the tables of the double-byte encodings
// give what their converters give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf16.h"
#include "base/utf8.h"
#include "core/textlist/decode.h"
#include "core/textlist/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::textlist;
  using tw::decode_utf16;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto decoded = decode_text_auto(bytes);
  if (!tw::utf8_valid(decoded.text)) std::abort();
  if (decoded.encoding != kUtf8Label && decoded.encoding != kUtf8BomLabel &&
      decoded.encoding != kUtf16LeLabel && decoded.encoding != kUtf16BeLabel &&
      !encoding_for_label(decoded.encoding))
    std::abort();
  for (int e = 0; e <= static_cast<int>(Encoding::XUserDefined); ++e) {
    const std::string text = decode_without_bom(static_cast<Encoding>(e), bytes);
    if (!tw::utf8_valid(text)) std::abort();
    if (text != decode_by_converter(static_cast<Encoding>(e), bytes)) std::abort();
  }
  const std::string cp437 = decode_cp437(bytes);
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < cp437.size(); ++chars) tw::utf8_next(cp437, pos);
  if (chars != size) std::abort();
  for (bool big : {false, true})
    if (!tw::utf8_valid(decode_utf16(bytes, big))) std::abort();
  (void)looks_binary(bytes);
  (void)looks_like_text(bytes);
  return 0;
}
