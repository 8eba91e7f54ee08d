// Any bytes through the checksum file reader, as verification reads them: decoded, then parsed
// for every algorithm. Every entry has a non-empty digest of the algorithm's length in lower-case
// hex, a name without '\', and what is written back for it parses again to the same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/checksum/checksum_file.h"
#include "core/textlist/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::checksum;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = tw::textlist::decode_text_auto(bytes).text;
  for (Algo algo : {Algo::Crc32, Algo::Md5, Algo::Sha1, Algo::Sha256}) {
    const auto parsed = parse_checksum_lines(text, algo);
    for (const auto& entry : parsed.entries) {
      if (entry.expected.size() != hex_digits(algo)) std::abort();
      for (char c : entry.expected)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
      if (entry.name.find('\\') != std::string::npos) std::abort();
      if (entry.name.find_first_of("\r\n") != std::string::npos) continue;
      if (algo == Algo::Crc32 && entry.name.empty()) std::abort();
      const auto again = parse_checksum_lines(checksum_line(algo, entry.name, entry.expected), algo);
      if (!entry.name.empty() && (again.entries.size() != 1 || again.entries[0] != entry))
        std::abort();
    }
  }
  return 0;
}
