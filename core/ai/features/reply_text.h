#pragma once
// Small readers shared by the features' reply readers: numbers given as JSON numbers or as
// digit texts, and texts cleaned of control characters and cut by characters.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tw::ai {

// How a digit text is read: as it stands, or trimmed of white space first.
enum class DigitText { AsIs, Trimmed };

// A non-negative integer JSON number (written without fraction or exponent), or a text of
// decimal digits with at most one leading "+" whose value fits in 64 bits.
std::optional<std::uint64_t> reply_index(const json& value, DigitText text);
// `key` of `object` read as reply_index; none when `object` is not an object or lacks the key.
std::optional<std::uint64_t> reply_index_at(const json& object, std::string_view key,
                                            DigitText text);

// A text that, trimmed, reads whole as a decimal floating-point number ("12", "+1.5", "1e2",
// "inf"); none otherwise.
std::optional<double> decimal_text_value(std::string_view text);

// `key` of `object` as a finite number: a JSON number, or a text decimal_text_value reads; none
// when it is absent, of another type, or not finite.
std::optional<double> finite_number_at(const json& object, std::string_view key);

// The text without U+0000 to U+001F and U+007F to U+009F.
std::string drop_control_chars(std::string_view text);

// The text of a JSON string (any other value gives ""), keeping line feeds and every character
// from U+0020 up except U+007F to U+009F, at most `max_chars` of them, then trimmed.
std::string clean_reply_text(const json& value, std::size_t max_chars);

// The string at `key`, or none.
const std::string* string_at(const json& object, std::string_view key);

// The text trimmed of white space and cut to its first `max_chars` characters.
std::string trimmed_prefix(std::string_view text, std::size_t max_chars);

// Removes trailing blanks, ".", "!", "。" and "！" for as long as one of them ends the text.
void strip_sentence_end(std::string& text);

}  // namespace tw::ai
