#include "core/office/markup/markup.h"

#include <fmt/format.h>

#include <cmath>

namespace tw::office {

std::string fmt_num(double value) {
  if (!std::isfinite(value)) return "0";
  // fmt writes the exact binary value rounded half to even, and never an exponent with 'f'.
  std::string out = fmt::format("{:.2f}", value);
  while (!out.empty() && out.back() == '0') out.pop_back();
  while (!out.empty() && out.back() == '.') out.pop_back();
  if (out.empty() || out == "-0") return "0";
  return out;
}

std::string css_color(std::uint32_t argb) {
  const unsigned a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  if (a == 255) return fmt::format("#{:02x}{:02x}{:02x}", r, g, b);
  return fmt::format("rgba({},{},{},{})", r, g, b, fmt_num(a / 255.0));
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    switch (c) {
      case '"':
        out += "&quot;";
        continue;
      case '&':
        out += "&amp;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '\t':
      case '\n':
      case '\r':
        out += char(c);
        continue;
      case '\v':
        out += ' ';
        continue;
      default:
        break;
    }
    if (c < 0x20) continue;
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not characters XML may hold.
    if (c == 0xEF && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xBE) {
      at += 2;
      continue;
    }
    out += char(c);
  }
  return out;
}

}  // namespace tw::office
