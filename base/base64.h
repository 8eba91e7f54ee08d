#pragma once
// Base64 with the standard alphabet (A-Z a-z 0-9 + /). The decoder is strict, so one byte string
// has exactly one text: the length is a multiple of four, '=' only as the last one or two
// characters, and the bits the last character carries beyond the data are zero. Nothing else
// (white space, line breaks, a missing pad) is taken; callers that read wrapped text join the
// lines first.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw {

// With '=' padding to a multiple of four characters.
std::string base64_encode(std::string_view bytes);
// Without the padding (the form of an SSH key fingerprint).
std::string base64_encode_unpadded(std::string_view bytes);

// The most bytes a text of `length` characters decodes to: the room `base64_decode_into` needs.
constexpr std::size_t base64_decoded_capacity(std::size_t length) { return length / 4 * 3; }

// Decodes `text` into `out`, which holds at least base64_decoded_capacity(text.size()) bytes;
// answers how many it wrote, or nothing for a text that is not strict Base64 (what was written
// by then is left in `out` for the caller to wipe where it matters).
std::optional<std::size_t> base64_decode_into(std::string_view text, std::span<char> out);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tw
