/*
 * Decodes, checks, repairs and trims UTF-8 held in byte strings. The work rests on one strict
 * decoder that moves the caller's position on by at least one byte per call, so loops over it end.
 * Validation steps over ASCII blocks and decodes the rest; the lossy conversion re-encodes only
 * text that failed validation. Trimming decodes only when an end of the text is not ASCII.
 */
#include "base/utf8.h"

#include <cstring>

namespace tw {

// The byte at `pos` is read unchecked, so `pos` must be below `s.size()`.
char32_t utf8_next(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need;
  char32_t cp;
  // Limits for the second byte only. The narrowed ones refuse overlongs (E0 80), surrogates (ED A0
  // would start U+D800) and values past U+10FFFF (F4 90).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return 0xFFFD;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return 0xFFFD;
    }
    unsigned char b = byte(i);
    if (b < lo || b > hi) {
      // The offending byte is not consumed, as it may start a character: E2 82 41 gives U+FFFD,
      // then "A".
      pos = i;
      return 0xFFFD;
    }
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

bool utf8_valid(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Runs of ASCII, the bulk of most text, are passed 32 bytes a step, and 8 in a short text
    // (a name, a path segment).
    if (pos + 32 <= s.size()) {
      std::uint64_t w[4];
      // Copied because the text may start at an address not aligned for a 64-bit read.
      std::memcpy(w, s.data() + pos, 32);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) == 0) {
        pos += 32;
        continue;
      }
    } else if (pos + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + pos, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        pos += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t start = pos;
    char32_t cp = utf8_next(s, pos);
    // A U+FFFD really present in the text decodes to the error value too. Length alone can't tell
    // them apart: F0 90 80 cut short also takes three bytes.
    if (cp == 0xFFFD && !(pos - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

// For example U+20AC takes the three-byte branch and becomes E2 82 AC.
void utf8_append(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view s) {
  if (utf8_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t pos = 0;
  while (pos < s.size()) utf8_append(out, utf8_next(s, pos));
  return out;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A);
  }
}

// The result is a view into `text` and lives no longer than its bytes.
std::string_view trim_white_space(std::string_view text) {
  // Texts that start and end in ASCII need no decoding: an ASCII byte is a character of its own.
  const auto ascii_space = [](unsigned char c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); };
  std::size_t first = 0, last = text.size();
  while (first < last && ascii_space(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && ascii_space(static_cast<unsigned char>(text[last - 1]))) --last;
  if (first == last) return {};
  if (static_cast<unsigned char>(text[first]) < 0x80 &&
      static_cast<unsigned char>(text[last - 1]) < 0x80)
    return text.substr(first, last - first);
  // Starts over from the whole text. `begin` at the size means nothing found yet; `end` follows
  // each non-space, so inner spaces stay. C2 A0 61 20 62 C2 A0 gives begin 2, end 5. With white
  // space alone, `begin` stays above `end` and the result is empty.
  std::size_t begin = text.size(), end = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t at = pos;
    if (!is_white_space(utf8_next(text, pos))) {
      if (begin == text.size()) begin = at;
      end = pos;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace tw
