/*
 * Formats numbers, colours, text and list labels as strings for the generated markup. The
 * functions keep no state and depend only on their arguments; css_color writes its alpha through
 * fmt_num, and auto_num_label builds on roman_lower. Odd input gives a defined string and no
 * error: a number that isn't finite becomes "0", and an unknown numbering scheme falls back to
 * decimals with a point.
 */
#include "core/office/markup/markup.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>

#include "base/utf8.h"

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
  // An alpha just below opaque still takes this form: 254 / 255 rounds to 1.00 and is written as
  // "1".
  return fmt::format("rgba({},{},{},{})", r, g, b, fmt_num(a / 255.0));
}

// Works byte by byte. Bytes of multi-byte UTF-8 characters are 0x80 or above, so they can't be
// mistaken for a special character and are copied as they are.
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
      // Skips two bytes here and the third through the loop's own step.
      at += 2;
      continue;
    }
    out += char(c);
  }
  return out;
}

std::string roman_lower(std::int64_t n) {
  static constexpr std::array<std::pair<std::int64_t, std::string_view>, 13> kRoman = {{
      {1000, "m"},
      {900, "cm"},
      {500, "d"},
      {400, "cd"},
      {100, "c"},
      {90, "xc"},
      {50, "l"},
      {40, "xl"},
      {10, "x"},
      {9, "ix"},
      {5, "v"},
      {4, "iv"},
      {1, "i"},
  }};
  std::string out;
  if (n <= 0) return out;
  // Takes the largest value that still fits, again and again. The table must stay in falling order
  // with the subtractive pairs in place: 28 gives x, x, v, i, i, i, and 4 gives "iv" because 4
  // comes before 1.
  for (const auto& [value, letters] : kRoman)
    while (n >= value) out += letters, n -= value;
  return out;
}

// Picks the digits by the start of the scheme name and the punctuation by its end, independently
// of each other.
std::string auto_num_label(std::string_view scheme, std::int64_t n) {
  std::string body;
  if (scheme.size() < 7) {
    body = std::to_string(n);
  } else if (scheme.starts_with("alphaLc") || scheme.starts_with("alphaUc")) {
    const bool upper = scheme.starts_with("alphaUc");
    std::int64_t v = n;
    while (v > 0) {
      // Letters count from 1 and have no zero, so one is taken off before each division. For 28:
      // 27 % 26 = 1 gives "b", 27 / 26 = 1 is left, then 0 gives "a", and the label is "ab". Zero
      // and negative numbers give no letters.
      --v;
      body.insert(body.begin(), static_cast<char>((upper ? 'A' : 'a') + v % 26));
      v /= 26;
    }
  } else if (scheme.starts_with("romanLc") || scheme.starts_with("romanUc")) {
    // Past 3999 a Roman label would grow by a letter per thousand: such numbers stay decimal.
    if (n > 3999) {
      body = std::to_string(n);
    } else {
      body = roman_lower(n);
      if (scheme.starts_with("romanUc"))
        for (char& c : body) c = static_cast<char>(c - 'a' + 'A');
    }
  } else if (scheme.size() >= 9 && scheme.starts_with("circleNum") && n >= 1 && n <= 20) {
    // The circled numbers 1 to 20 are consecutive from U+2460, so 3 gives U+2462. Higher numbers
    // fall to decimals.
    utf8_append(body, static_cast<char32_t>(0x245F + n));
  } else {
    body = std::to_string(n);
  }
  if (scheme.size() >= 9 && scheme.ends_with("ParenBoth")) return "(" + body + ")";
  if (scheme.size() >= 6 && scheme.ends_with("ParenR")) return body + ")";
  if ((scheme.size() >= 6 && scheme.ends_with("Plain")) || scheme == "Plain") return body;
  // Circled schemes get no point, even for a number past 20 that is written in decimals.
  if (scheme.size() >= 9 && scheme.starts_with("circleNum")) return body;
  return body + ".";
}

}  // namespace tw::office
