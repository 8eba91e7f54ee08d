#include "base/utf16.h"

#include <optional>

#include "base/utf8.h"

namespace tw {

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::optional<char16_t> lead;
  const std::size_t whole = bytes.size() & ~std::size_t{1};
  for (std::size_t i = 0; i < whole; i += 2) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    const char16_t unit =
        big_endian ? static_cast<char16_t>(b0 << 8 | b1) : static_cast<char16_t>(b1 << 8 | b0);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (lead) {
      if (low) {
        utf8_append(out, 0x10000 + ((char32_t(*lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      // The unit that broke the pair is read again on its own.
      utf8_append(out, 0xFFFD);
      lead.reset();
    }
    if (high)
      lead = unit;
    else
      utf8_append(out, low ? char32_t{0xFFFD} : char32_t{unit});
  }
  // A pair left open and an odd last byte end the text as one replacement.
  if (lead || whole != bytes.size()) utf8_append(out, 0xFFFD);
  return out;
}

}  // namespace tw
