// A label and a text of any kind through the save encoder: it answers bytes or one of its two
// refusals, never anything else, what a single-byte encoding writes reads back as the text, and
// the tables of the double-byte encodings write what their converters write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/textlist/encoding.h"
#include "core/textlist/text_save.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::textlist;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the label, the rest the text (made valid UTF-8, as the page sends it).
  const auto line = input.find('\n');
  const std::string_view label = input.substr(0, line);
  const std::string text =
      tw::utf8_lossy(line == std::string_view::npos ? std::string_view() : input.substr(line + 1));

  if (const auto named = encoding_for_label(label)) {
    const auto direct = encode_by_converter(*named, text);
    if (encode_strict(*named, text) != direct) std::abort();
    if (direct && !encodes_back_to(*named, text, *direct)) std::abort();
  }
  auto bytes = encode_text_for_save(text, "crlf", label);
  if (!bytes) {
    if (bytes.error().message != unsupported_encoding_text(label) &&
        bytes.error().message != unmappable_text(label))
      std::abort();
    return 0;
  }
  const auto encoding = encoding_for_label(label);
  if (!encoding) return 0;
  const Encoding e = output_encoding(*encoding);
  const bool single_byte =
      (e >= Encoding::Ibm866 && e <= Encoding::XMacCyrillic) || e == Encoding::XUserDefined;
  if (single_byte && decode_without_bom(e, *bytes) != with_line_ends(text, "crlf")) std::abort();
  return 0;
}
