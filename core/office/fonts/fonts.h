#pragma once
// Office documents name fonts the viewing machine may not have, and write bullets and symbols as
// code points of symbol fonts that mean nothing in any other font. These pure helpers turn a font
// name into a CSS font-family list with fallbacks and a generic family, read a weight from the
// style words of a name, and map symbol-font characters to the Unicode characters they look like.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml/tree.h"

namespace tw::office {

// The CSS font-family value for `name`, with `second` (another family the caller wants tried
// after it, such as an East Asian typeface; may be empty) after the name's own fallbacks:
// single-quoted families joined by "," without duplicates, then one generic family.
std::string css_font_family(std::string_view name, std::string_view second);

// `name` reduced to letters, digits, space, "-", "." and "_" (at most 64 kept, "&" read as a
// space), trimmed; none when nothing is left. Safe inside single quotes in CSS.
std::optional<std::string> clean_font_name(std::string_view name);

// Appends 'name' to `list` unless `name` is none or the same entry is already there.
void push_quoted_family(std::vector<std::string>& list, const std::optional<std::string>& name);

// 100 to 900 from style words in the name ("Semibold", " Light", ...); none when it has none.
std::optional<int> css_font_weight_from_name(std::string_view name);

// The typeface of the first `latin` child of the first `slot` element ("majorFont" or
// "minorFont") among the children of a font scheme; none when absent or empty.
std::optional<std::string> latin_typeface(std::span<const xml::XmlNode> children,
                                          std::string_view slot);

// Symbol, Wingdings (1 to 3), Webdings and Marlett.
bool is_symbol_font(std::string_view family);

// The Unicode character that `c` of a symbol font looks like (private-use U+F020-U+F0FF read
// as 0x20-0xFF); none for other fonts and codes without a mapping.
std::optional<char32_t> symbol_font_char(std::string_view family, char32_t c);

// The Unicode form (UTF-8, one character) of a bullet or symbol text, of its first character
// only; "•" when the text is empty or a symbol font has no mapping for it.
std::string symbol_font_text(std::string_view text, const std::optional<std::string>& family);

}  // namespace tw::office
