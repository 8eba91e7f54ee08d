/*
 * Converts between bytes and Base64 text, in both directions by way of a 24-bit group that holds
 * three bytes or four 6-bit digits. Both public encoders share one routine and differ only in the
 * padding. Decoding looks characters up in a table built at compile time from the same alphabet,
 * and the string version wraps the one that writes into the caller's buffer.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace tw {

namespace {

constexpr std::string_view kDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Digit values stop at 63, so this marker cannot clash with one.
constexpr std::uint8_t kNotADigit = 0xff;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> out{};
  for (auto& v : out) v = kNotADigit;
  for (std::size_t i = 0; i < kDigits.size(); ++i)
    out[static_cast<unsigned char>(kDigits[i])] = static_cast<std::uint8_t>(i);
  return out;
}
constexpr auto kValues = make_values();

std::string encode(std::string_view bytes, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte goes through an unsigned type first; where char is signed, a byte such as 0xff
    // would otherwise spread its sign over the whole group.
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                            std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                            std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // One or two bytes left over become two or three digits: "fo" gives 0x666f00, whose top three
    // digits are 25, 38 and 60, so "Zm8", then one '='.
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    if (rest == 2) out += kDigits[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, true); }
std::string base64_encode_unpadded(std::string_view bytes) { return encode(bytes, false); }

std::optional<std::size_t> base64_decode_into(std::string_view text, std::span<char> out) {
  if (text.size() % 4 != 0 || out.size() < base64_decoded_capacity(text.size()))
    return std::nullopt;
  std::size_t pad = 0;
  if (text.ends_with("=="))
    pad = 2;
  else if (text.ends_with('='))
    pad = 1;
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // Only the last group may be short; '=' anywhere else is looked up as a digit and refused.
    const std::size_t digits = last ? 4 - pad : 4;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t d = 0;
      if (k < digits) {
        d = kValues[static_cast<unsigned char>(text[at + k])];
        if (d == kNotADigit) return std::nullopt;
      }
      // Padding positions shift in zeros, which keeps the data at the top of the group: "Zg=="
      // gives 0x660000, so 'f', while "Zh==" gives 0x661000 and fails the check below.
      v = v << 6 | d;
    }
    // The bits beyond the data in the last digit before the padding must be zero.
    if (last && pad == 1 && (v & 0xff) != 0) return std::nullopt;
    if (last && pad == 2 && (v & 0xffff) != 0) return std::nullopt;
    out[written++] = char(v >> 16);
    if (digits > 2) out[written++] = char(v >> 8 & 0xff);
    if (digits > 3) out[written++] = char(v & 0xff);
  }
  return written;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(base64_decoded_capacity(text.size()), '\0');
  auto n = base64_decode_into(text, out);
  if (!n) return std::nullopt;
  // The capacity counts padding as data, so "Zg==" starts with three bytes and is cut to one.
  out.resize(*n);
  return out;
}

}  // namespace tw
