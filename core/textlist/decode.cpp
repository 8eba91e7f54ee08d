/*
 * Turns bytes of unknown encoding into labelled UTF-8 text and tells text from binary. A
 * byte-order mark decides first, then a UTF-8 validity test, and the character-set detector
 * guesses only when these settle nothing. The text test reuses that decoding for UTF-16 input,
 * while the binary test looks at raw bytes alone. The functions share only constants, so calls may
 * come in any order.
 */
#include "core/textlist/decode.h"

#include <cstdint>
#include <optional>

#include "base/utf16.h"
#include "base/utf8.h"
#include "core/textlist/encoding.h"

namespace tw::textlist {

namespace {

// Code page 437, bytes 0x80-0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

bool starts_with(std::string_view bytes, std::string_view mark) {
  return bytes.size() >= mark.size() && bytes.substr(0, mark.size()) == mark;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// What follows a UTF-16 mark is decoded as the web's "decode" does with UTF-16 as the fallback:
// a second byte-order mark right behind the first wins and is removed.
std::string decode_after_utf16_mark(std::string_view rest, bool big_endian) {
  // Only the decoding changes here; the caller still reports the first mark's label. FF FE FE FF
  // 00 41 gives "A", read as big-endian but labelled UTF-16 LE.
  if (starts_with(rest, kUtf8Bom)) return utf8_lossy(rest.substr(3));
  if (starts_with(rest, kUtf16LeBom)) return decode_utf16(rest.substr(2), false);
  if (starts_with(rest, kUtf16BeBom)) return decode_utf16(rest.substr(2), true);
  return decode_utf16(rest, big_endian);
}

}  // namespace

std::string decode_cp437(std::string_view bytes) {
  std::string out;
  // A lower bound: characters from the upper half take two or three bytes in UTF-8, so the string
  // may still grow.
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    // The unsigned loop variable keeps the table index within 0 to 127. Byte 0x9B gives index 27,
    // which is U+00A2.
    if (b < 0x80)
      out.push_back(static_cast<char>(b));
    else
      utf8_append(out, kCp437High[b - 0x80]);
  }
  return out;
}

DecodedText decode_text_auto(std::string_view bytes, std::string_view language) {
  // Must come before the validity test: this mark is itself valid UTF-8, so it would otherwise
  // stay in the text under the plain UTF-8 label.
  if (starts_with(bytes, kUtf8Bom)) return {utf8_lossy(bytes.substr(3)), kUtf8BomLabel};
  if (starts_with(bytes, kUtf16LeBom))
    return {decode_after_utf16_mark(bytes.substr(2), false), kUtf16LeLabel};
  if (starts_with(bytes, kUtf16BeBom))
    return {decode_after_utf16_mark(bytes.substr(2), true), kUtf16BeLabel};
  if (utf8_valid(bytes)) return {std::string(bytes), kUtf8Label};
  // A read limit may cut the last character: text valid up to its last three bytes stays UTF-8.
  const std::size_t head = bytes.size() < 3 ? 0 : bytes.size() - 3;
  if (utf8_valid(bytes.substr(0, head))) return {utf8_lossy(bytes), kUtf8Label};
  // The detector sees only the sample, but the guess is then applied to all the bytes.
  const Encoding guess =
      detect_encoding(bytes.substr(0, kDetectorSample), /*allow_utf8=*/true, language);
  DecodedText out{std::string(), encoding_name(guess)};
  // The one path that can set encodes_back; the earlier returns leave it false.
  out.text = decode_without_bom(guess, bytes, &out.encodes_back);
  return out;
}

DecodedText decode_text_auto(std::string&& bytes, std::string_view language) {
  // The buffer can be moved only when nothing has to be cut off or converted, hence the test for
  // marks as well as validity.
  if (!starts_with(bytes, kUtf8Bom) && !starts_with(bytes, kUtf16LeBom) &&
      !starts_with(bytes, kUtf16BeBom) && utf8_valid(bytes))
    return {std::move(bytes), kUtf8Label};
  // The explicit view selects the other overload; passing the string on as an rvalue would call
  // this one again.
  return decode_text_auto(std::string_view(bytes), language);
}

bool looks_like_text(std::string_view bytes) {
  // Declared outside the branch because bytes may be pointed at it and is read after the branch
  // ends.
  std::string decoded;
  if (starts_with(bytes, kUtf16LeBom) || starts_with(bytes, kUtf16BeBom)) {
    decoded = decode_text_auto(bytes).text;
    bytes = decoded;
  }
  // Unsigned, since with a signed char the bytes from 0x80 up would be negative and count as
  // control bytes. Empty input passes.
  for (unsigned char b : bytes)
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\f' && b != '\r') return false;
  return true;
}

bool looks_binary(std::string_view bytes) {
  if (starts_with(bytes, kUtf16LeBom) || starts_with(bytes, kUtf16BeBom)) return false;
  // substr stops at the end of shorter input. A zero byte at offset 8191 counts, one at 8192 does
  // not.
  return bytes.substr(0, kBinaryWindow).find('\0') != std::string_view::npos;
}

}  // namespace tw::textlist
