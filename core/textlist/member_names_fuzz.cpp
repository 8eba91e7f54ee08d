// Archive names of any bytes through the name decoders: every name gives valid UTF-8 without
// '\', one text per name, under every kind of encoding; any label parses or fails cleanly; any
// DOS date and time words give a time or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "core/textlist/member_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::textlist;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)parse_name_encoding(bytes);
  if (size >= 4)
    (void)dos_time_to_unix_ms(static_cast<std::uint16_t>(data[0] | data[1] << 8),
                              static_cast<std::uint16_t>(data[2] | data[3] << 8));

  // Names are the input's lines.
  std::vector<std::string> raw;
  for (std::size_t start = 0; start <= size;) {
    const std::size_t end = std::min(bytes.find('\n', start), size);
    raw.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  for (const char* label : {"auto", "utf8", "gbk", "big5", "sjis", "euckr", "cp437"}) {
    const auto names = decode_zip_names(raw, label);
    if (names.size() != raw.size()) std::abort();
    for (const auto& name : names)
      if (!tw::utf8_valid(name) || name.find('\\') != std::string::npos) std::abort();
  }
  return 0;
}
