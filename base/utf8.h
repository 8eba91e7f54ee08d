#pragma once
// UTF-8 helpers. Text is UTF-8 `std::string` everywhere.

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool utf8_valid(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD (maximal subparts, as WHATWG does).
std::string utf8_lossy(std::string_view text);

// Appends the UTF-8 form of one code point (U+FFFD for surrogates and values past U+10FFFF).
void utf8_append(std::string& out, char32_t cp);

// Decodes the code point at `pos` and advances `pos`; ill-formed input gives U+FFFD and
// advances past the maximal subpart.
char32_t utf8_next(std::string_view text, std::size_t& pos);

// True for the code points of the Unicode White_Space property.
bool is_white_space(char32_t cp);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// ASCII case: only A to Z change, so the bytes of other UTF-8 characters stay as they are (file
// endings, schemes, host names and known folder names compare this way).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
std::string ascii_lowered(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace tw
