#pragma once
// Unicode case mapping for the name rules (full mappings, root locale, over UTF-8 text).

#include <string>
#include <string_view>

namespace tw::vpath {

// Full upper- and lower-case mappings of a whole text (a character may map to several;
// a final sigma lower-cases to ς). Ill-formed bytes pass through unchanged.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// The simple lower-case mapping of one code point (the first character of its full mapping).
char32_t unicode_lower_char(char32_t cp);

}  // namespace tw::vpath
