#pragma once
// What the checks of a saved office package share: the numbers and the quoting their texts use,
// and the start of a part as the XML reader is given it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::office::edit {

// Decimal digits only, one leading '+' allowed, fitting the width; none for anything else (an
// empty text, a sign '-', blanks, letters, overflow).
std::optional<std::uint64_t> read_unsigned64(std::string_view text);
std::optional<std::uint32_t> read_unsigned32(std::string_view text);

// The text between double quotes, with '"' and '\' escaped by a backslash, tab, CR and LF as
// \t, \r and \n, NUL as \0, every other control character (and each byte that is not UTF-8) as
// \u{hex}, and everything else as it is.
std::string quote_text(std::string_view text);

// The part's bytes without a UTF-8 byte-order mark in front, which the reader does not take.
std::string_view xml_body(std::string_view part);
// How many bytes `xml_body` left off.
std::size_t xml_body_offset(std::string_view part);

}  // namespace tw::office::edit
