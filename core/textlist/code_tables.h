#pragma once
// The double-byte legacy encodings (Big5, GBK, Shift_JIS, EUC-KR, ...) read and written through
// tables taken once from ICU's own converters: one lookup a character, where ICU converts through
// its UTF-16 pivot. A table holds only what converts the same whatever stands around it (one byte
// or one pair of bytes to one character, and one character back to one or two bytes), so a text
// goes through the table up to the first character the table lacks and the rest through ICU:
// the result is ICU's, byte for byte. Used by encoding.cpp only.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/textlist/encoding.h"

namespace tw::textlist::code_tables {

struct CodeTable;

// The table of `encoding` as decoded by the ICU converter `decoder` and encoded by `encoder`,
// built on first use and kept for the process; null when the converters cannot give one.
const CodeTable* table_for(Encoding encoding, const char* decoder, const char* encoder);

// Decodes `bytes` from their start for as long as the table holds each character, appending
// the text to `out`; answers how many bytes that took (always the end of a character). `exact`
// tells whether the encoder writes that text back as those very bytes.
std::size_t decode_prefix(const CodeTable& table, std::string_view bytes, std::string& out,
                          bool& exact);

// Encodes UTF-8 `text` from its start for as long as the table holds each character, appending
// the bytes to `out`; answers how many bytes of text that took (always the end of a character).
std::size_t encode_prefix(const CodeTable& table, std::string_view text, std::string& out);

}  // namespace tw::textlist::code_tables
