/*
 * Builds the text of a line in one left-to-right pass. Each word is trimmed, perhaps swapped for a
 * full-width mark, then joined by looking at just two code points: the last of the text so far and
 * the first of the word. The swap comes before the spacing test, so later words see the widened
 * mark as their left neighbour.
 */
#include "core/ocr/engine/words.h"

#include "base/utf8.h"

namespace tw::ocr {

namespace {

char32_t first_char(std::string_view text) {
  std::size_t pos = 0;
  return utf8_next(text, pos);
}

// The text must not be empty; join_ocr_words checks this before each call.
char32_t last_char(std::string_view text) {
  std::size_t start = text.size();
  // Back to the lead byte of the last sequence.
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0) --start;
  return first_char(text.substr(start));
}

// Matches whole words only: "..." gets the empty result, which means no change, and keeps its
// ASCII dots.
std::string_view full_width(std::string_view word) {
  if (word == "!") return "\uFF01";
  if (word == ",") return "\uFF0C";
  if (word == ".") return "\u3002";
  if (word == ":") return "\uFF1A";
  if (word == ";") return "\uFF1B";
  if (word == "?") return "\uFF1F";
  return {};
}

// Used after a non-CJK character. Full-width digits and letters fall outside the ranges, so U+FF10
// after "Hello" still gets a space.
bool opens_without_space(char32_t cp) {
  return (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFF0F) ||
         (cp >= 0xFF1A && cp <= 0xFF20);
}

bool ascii_closer(char32_t cp) {
  switch (cp) {
    case '!':
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
    case ']':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_cjk_for_joining(char32_t cp) {
  return (cp >= 0x2E80 && cp <= 0x2FDF) || (cp >= 0x3000 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFFEF) ||
         (cp >= 0x20000 && cp <= 0x3FFFF);
}

std::string join_ocr_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& raw : words) {
    std::string_view word = trim_white_space(raw);
    if (word.empty()) continue;
    if (!out.empty() && is_cjk_for_joining(last_char(out)))
      if (auto wide = full_width(word); !wide.empty()) word = wide;
    if (!out.empty()) {
      const char32_t prev = last_char(out);
      const char32_t cur = first_char(word);
      const bool prev_cjk = is_cjk_for_joining(prev);
      // After CJK, ")" has no wide form but still attaches, while "(" gets a space.
      const bool no_space =
          prev_cjk ? (is_cjk_for_joining(cur) || ascii_closer(cur)) : opens_without_space(cur);
      if (!no_space) out += ' ';
    }
    out += word;
  }
  return out;
}

}  // namespace tw::ocr
