#pragma once
// Bytes of unknown origin turned into UTF-8 text, with the label of the encoding found, and the
// binary test of the text views. Nothing here fails: what cannot be decoded becomes U+FFFD.
//
// The encodings found: "UTF-8 BOM", "UTF-16 LE" and "UTF-16 BE" by their byte-order marks,
// "UTF-8" for text that is valid UTF-8 (or only cut in its last character by a read limit), and
// for anything else the name of the legacy encoding that the character-set detector guesses
// ("windows-1252", "Big5", "GBK", "Shift_JIS", ...; "UTF-8" when it guesses that).

#include <string>
#include <string_view>

namespace tw::textlist {

inline constexpr std::string_view kUtf8Label = "UTF-8";
inline constexpr std::string_view kUtf8BomLabel = "UTF-8 BOM";
inline constexpr std::string_view kUtf16LeLabel = "UTF-16 LE";
inline constexpr std::string_view kUtf16BeLabel = "UTF-16 BE";

// How many of the first bytes the detector sees.
inline constexpr std::size_t kDetectorSample = 65536;
// How many of the first bytes the binary test looks at.
inline constexpr std::size_t kBinaryWindow = 8192;

struct DecodedText {
  std::string text;
  std::string_view encoding;  // one of the labels above (static text)
  // Known on the way: encoding the text again in a legacy encoding found gives the bytes back
  // (false says only that it is not known).
  bool encodes_back = false;
  bool operator==(const DecodedText&) const = default;
};

// The encoding found for `bytes` and their text in it; the interface `language` settles a legacy
// encoding that a short text leaves open (see detect_encoding).
DecodedText decode_text_auto(std::string_view bytes, std::string_view language = {});
// The same for bytes the caller gives up: text that is UTF-8 already keeps their buffer.
DecodedText decode_text_auto(std::string&& bytes, std::string_view language = {});

// IBM PC code page 437: bytes below 0x80 stay themselves, the upper half maps to the code page's
// letters, box drawing and symbols. One character per byte.
std::string decode_cp437(std::string_view bytes);

// A cheap test whether `bytes` are text: no control byte other than tab, line feed, form feed
// and carriage return (UTF-16 with its mark is tested on its decoded text). Bytes from 0x7F up
// pass, valid UTF-8 or not.
bool looks_like_text(std::string_view bytes);

// Whether a file whose head is `bytes` shows as binary: never with a UTF-16 byte-order mark
// (such text is full of zero bytes), otherwise when a zero byte lies among the first
// kBinaryWindow bytes.
bool looks_binary(std::string_view bytes);

}  // namespace tw::textlist
