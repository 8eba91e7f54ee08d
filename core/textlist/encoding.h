#pragma once
// The encodings of the web's Encoding Standard: found by their labels, decoded to UTF-8 text, and
// guessed for bytes of unknown origin by a character-set detector. Decoding never fails: what
// does not decode becomes U+FFFD.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::textlist {

enum class Encoding : std::uint8_t {
  Utf8,
  Ibm866,
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_8I,
  Iso8859_10,
  Iso8859_13,
  Iso8859_14,
  Iso8859_15,
  Iso8859_16,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
  Utf16Be,
  Utf16Le,
  XUserDefined,
};

// The standard's name of the encoding ("UTF-8", "windows-1252", "Shift_JIS", ...).
std::string_view encoding_name(Encoding encoding);

// The encoding a label names, as the standard matches labels: ASCII white space around it is
// ignored and ASCII letters match in either case. Nothing for a label the standard does not know.
std::optional<Encoding> encoding_for_label(std::string_view label);

// The standard's output encoding: UTF-16 and the replacement encoding write UTF-8.
Encoding output_encoding(Encoding encoding);

// UTF-8 `text` encoded with the output encoding of `encoding`, no byte-order mark written; none
// when a character has no byte form there (nothing is replaced or dropped, invisible characters
// such as U+200B neither), that character then put in `unmappable` when given. `text` must be
// valid UTF-8.
std::optional<std::string> encode_strict(Encoding encoding, std::string_view text,
                                         char32_t* unmappable = nullptr);

// Whether encode_strict of `text` gives exactly `bytes`, found without holding the encoded copy.
bool encodes_back_to(Encoding encoding, std::string_view text, std::string_view bytes);

// `bytes` decoded with `encoding`, a byte-order mark read as a character like any other. With
// `encodes_back`, it is set when encode_strict of the text is known to give `bytes` again
// (found on the way for the double-byte encodings); false says only that it is not known.
std::string decode_without_bom(Encoding encoding, std::string_view bytes,
                               bool* encodes_back = nullptr);

// decode_without_bom and encode_strict done by the converters alone. The double-byte encodings
// go through tables taken from these converters as far as the tables reach, which must not
// change a byte; the tests hold the two ways side by side.
std::string decode_by_converter(Encoding encoding, std::string_view bytes);
std::optional<std::string> encode_by_converter(Encoding encoding, std::string_view text);

// The standard's "decode": a byte-order mark at the start (UTF-8, UTF-16 LE or BE) picks the
// encoding and is removed; without one `fallback` decodes the bytes.
std::string decode_with_bom_sniffing(Encoding fallback, std::string_view bytes);

// The detector's guess for `sample`, taken as the complete input. With `allow_utf8` false the
// answer is always a legacy encoding. The answer is never UTF-16 or the replacement encoding,
// so that every byte of the input still shows.
//
// A guess whose reading does not look like text (a short sample gives the detector little to
// go on) is not taken: the legacy encoding whose reading looks most like text is, and where
// several read equally well the interface `language` ("zh-TW", "en", a pack's code, or empty)
// puts its own encodings first. When no reading looks like text the guess stands.
Encoding detect_encoding(std::string_view sample, bool allow_utf8, std::string_view language = {});

}  // namespace tw::textlist
