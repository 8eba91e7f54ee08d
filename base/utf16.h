#pragma once
// UTF-16 bytes turned into UTF-8 text.

#include <string>
#include <string_view>

namespace tw {

// UTF-16 as the web's decoders read it: an unpaired surrogate or an odd last byte becomes
// U+FFFD. No byte-order mark is looked at.
std::string decode_utf16(std::string_view bytes, bool big_endian);

}  // namespace tw
