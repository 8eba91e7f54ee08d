#pragma once
// The one way the office renderers write a number, a colour and a text into HTML and SVG, so
// that the same value gives the same characters everywhere (the page reads some of them back).

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::office {

// A number for CSS, SVG attributes and data attributes: fixed point, at most two decimals
// (rounded from the exact binary value, a tie to even), no trailing zeros or point, never
// "-0"; "0" for NaN and infinities.
std::string fmt_num(double value);

// An ARGB colour (alpha in the top byte) as "#rrggbb" when opaque, else "rgba(r,g,b,a)".
std::string css_color(std::uint32_t argb);

// Text made safe for element content and double-quoted attribute values; characters that XML
// cannot hold are left out (a vertical tab becomes a space).
std::string html_escape(std::string_view text);

// The label of automatic list numbering scheme `scheme` ("arabicPeriod", "alphaUcParenR",
// "romanLcPlain", "circleNumDbPlain", ...) for the number `n`.
std::string auto_num_label(std::string_view scheme, std::int64_t n);
// `n` in lower-case Roman numerals; empty for 0 and below.
std::string roman_lower(std::int64_t n);

}  // namespace tw::office
