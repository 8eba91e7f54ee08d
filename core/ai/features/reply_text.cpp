/*
 * Reads single values out of a model's JSON reply with some tolerance: numbers may be written as
 * text, and texts are trimmed, cut to a length or cleared of control characters. A value of the
 * wrong kind gives nullopt, a null pointer or an empty text instead of an error, so the caller can
 * drop one element and read on. Numbers in text must use up the whole text, so a value with
 * anything left over is refused. No state is kept between calls.
 */
#include "core/ai/features/reply_text.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "core/ai/client/ai_error.h"

namespace tw::ai {

namespace {

// Tab and line break count as control characters too, so a caller that wants to keep line breaks
// must test for them first.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

std::optional<std::uint64_t> digits_value(std::string_view text) {
  // `from_chars` takes no plus sign, so one is removed here: "+8" gives 8, while "+" and "++8"
  // give nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits too large for 64 bits end here with an error code and are refused, not wrapped or
  // capped.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> reply_index(const json& value, DigitText text) {
  // Asked first because the signed test is true for unsigned values as well, and values above the
  // int64 range would not survive that path. A number with a fraction part, such as 3.0, passes
  // neither test and gives nullopt.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return std::nullopt;
  }
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    return digits_value(text == DigitText::Trimmed ? trim_white_space(s) : std::string_view(s));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> reply_index_at(const json& object, std::string_view key,
                                            DigitText text) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return reply_index(*it, text);
}

std::optional<double> decimal_text_value(std::string_view text) {
  text = trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end must be reached, so "12px" is refused and not read as 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> finite_number_at(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  std::optional<double> value;
  if (it->is_number())
    value = it->get<double>();
  else if (it->is_string())
    value = decimal_text_value(it->get_ref<const std::string&>());
  // `from_chars` also reads "inf" and "nan", so a value can be present and still be no usable
  // number.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::string drop_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    // Moves `pos` past the character, which is why the loop has no step of its own. The bytes
    // between `at` and `pos` are copied as they stood.
    const char32_t cp = utf8_next(text, pos);
    if (!is_control(cp)) out.append(text.substr(at, pos - at));
  }
  return out;
}

// Line breaks are kept, and dropped control characters do not count towards `max_chars`. The limit
// applies before the trimming, so outer spaces use it up: "  ab" with a limit of 3 keeps "  a" and
// gives "a".
std::string clean_reply_text(const json& value, std::size_t max_chars) {
  if (!value.is_string()) return {};
  const std::string& s = value.get_ref<const std::string&>();
  std::string out;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < s.size() && kept < max_chars;) {
    const std::size_t at = pos;
    const char32_t cp = utf8_next(s, pos);
    if (cp == '\n' || !is_control(cp)) {
      out.append(s, at, pos - at);
      ++kept;
    }
  }
  return std::string(trim_white_space(out));
}

// The pointer looks into `object` and is good only while that value lives unchanged. Null means no
// text under the key, which keeps it apart from a text that is empty.
const std::string* string_at(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string trimmed_prefix(std::string_view text, std::size_t max_chars) {
  return std::string(first_chars(trim_white_space(text), max_chars));
}

void strip_sentence_end(std::string& text) {
  static constexpr std::string_view kEnds[] = {" ", ".", "!", "\xe3\x80\x82", "\xef\xbc\x81"};
  for (bool again = true; again;) {
    again = false;
    // The ends differ in length, so the size of the one found is taken off, not a single byte.
    // Passes repeat until one removes nothing, because ends can be mixed: "Done. !" loses "!" in
    // the first pass and the space and the dot in the second. A text made only of such ends
    // becomes empty.
    for (std::string_view end : kEnds)
      if (text.ends_with(end)) {
        text.resize(text.size() - end.size());
        again = true;
      }
  }
}

}  // namespace tw::ai
