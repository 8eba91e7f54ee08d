/*
 * Strict number reading, quoting for problem texts, and the skipping of a byte-order mark. The
 * 32-bit reader narrows the result of the 64-bit one, so both accept the same spelling.
 */
#include "core/office/edit/check/common.h"

#include <fmt/format.h>

#include <limits>

#include "base/utf8.h"

namespace tw::office::edit {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

std::optional<std::uint64_t> read_unsigned64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = std::uint64_t(c - '0');
    // Tests before multiplying, so `value` never wraps. After 1844674407370955161 a 5 still fits,
    // being the maximum itself, while a 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint32_t> read_unsigned32(std::string_view text) {
  const auto value = read_unsigned64(text);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return std::uint32_t(*value);
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8_next(text, pos);
    const bool bad = cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD";
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (bad || cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
          out += fmt::format("\\u{{{:x}}}", std::uint32_t(cp));
        else
          out += text.substr(start, pos - start);
    }
  }
  out += '"';
  return out;
}

std::string_view xml_body(std::string_view part) { return part.substr(xml_body_offset(part)); }

// Kept apart from `xml_body` so that an offset in the body can be turned back into one in the
// part.
std::size_t xml_body_offset(std::string_view part) {
  return part.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
}

}  // namespace tw::office::edit
