// File bytes of any kind through the lister's cut, row and match routines in every kind of
// encoding: cuts stay inside the buffer, rows are valid UTF-8, matches lie within their line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/lister/encodings.h"
#include "core/lister/find.h"
#include "core/lister/windows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::lister;
  using tw::textlist::Encoding;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ListerEncoding encodings[] = {
      {ListerEncoding::Kind::Utf8},    {ListerEncoding::Kind::Utf16Le},
      {ListerEncoding::Kind::Utf16Be}, {ListerEncoding::Kind::Cp437},
      {ListerEncoding::Kind::Legacy, Encoding::ShiftJis},
      {ListerEncoding::Kind::Legacy, Encoding::Big5},
      {ListerEncoding::Kind::Legacy, Encoding::Iso2022Jp},
      {ListerEncoding::Kind::Legacy, Encoding::Windows1252},
  };
  for (const auto& enc : encodings) {
    for (std::size_t end : {size, size / 2, size > 0 ? size - 1 : 0})
      if (char_start_before(enc, bytes, end) > end) std::abort();
    for (std::size_t parity : {0, 1})
      if (char_start_after(enc, bytes, parity) > std::min<std::size_t>(size, 66)) std::abort();
    for (std::size_t at : line_starts(enc, bytes))
      if (at == 0 || at > size) std::abort();
    const std::string cells = render_row_cells(enc, bytes);
    if (!tw::utf8_valid(cells)) std::abort();
    if (!tw::utf8_valid(decode_in_encoding(enc, bytes))) std::abort();
  }
  // The first line is the needle, the rest the text.
  const std::size_t cut = std::min(bytes.find('\n'), size);
  const std::string needle = tw::utf8_lossy(bytes.substr(0, cut));
  const std::string text = tw::utf8_lossy(bytes.substr(std::min(cut + 1, size)));
  std::uint64_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) units += tw::utf8_next(text, pos) > 0xFFFF ? 2 : 1;
  for (bool match_case : {false, true})
    for (bool whole : {false, true})
      if (auto m = find_in_line(text, needle, match_case, whole, !whole))
        if (m->first + m->second > units) std::abort();
  return 0;
}
