#pragma once
// A text document turned back into the bytes of its file: the line-end style and the encoding
// the user chose, and whether writing a file's text back would change bytes nobody touched.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::textlist {

// "不支援的編碼:{}": no encoding answers to the label.
std::string unsupported_encoding_text(std::string_view label);
// "內容含有無法用 {} 表示的字元,請改用 UTF-8 儲存": a character has no byte form in it.
std::string unmappable_text(std::string_view label);
// The same for `character`; one the eye cannot see (a default-ignorable character such as a
// zero-width space) is named after it as "(看不見的字元 U+XXXX)".
std::string unmappable_text(std::string_view label, char32_t character);

// The text with every line end ("\r\n", lone "\r", lone "\n") written in the style `eol`:
// "crlf", "cr", anything else LF.
std::string with_line_ends(std::string_view text, std::string_view eol);

// The bytes of `text` (valid UTF-8) in `encoding`: "UTF-8", "UTF-8 BOM", "UTF-16 LE",
// "UTF-16 BE" (with their byte-order marks), or a label of the web's Encoding Standard (its
// output encoding: a UTF-16 label writes UTF-8). Fails with one of the two texts above; nothing
// is replaced or dropped.
Result<std::string> encode_text(std::string_view text, std::string_view encoding);

// encode_text of the text with its line ends in the style `eol`.
Result<std::string> encode_text_for_save(std::string_view text, std::string_view eol,
                                         std::string_view encoding);

// Why writing the text that a file's `bytes` open as back in the encoding found would not
// reproduce them: "binary" (a zero byte in the first 8 KiB, no UTF-16 mark), "bytes"
// (re-encoding differs), "eol" (two or more line-end styles mixed); none when it would.
std::optional<std::string_view> text_doc_probe(std::string_view bytes);

struct DecodedText;
// The same for bytes already decoded by decode_text_auto (the file's open decodes once).
std::optional<std::string_view> text_doc_probe(std::string_view bytes, const DecodedText& decoded);

}  // namespace tw::textlist
