#pragma once
// The byte scanning the XML reader does on every event, kept where the reading loop of a caller
// can take it in: a large document is millions of events, and a call each costs more than the
// step itself.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw::xml::scan {

// One test for the four white-space bytes: a bit of a mask for each byte up to ' '.
constexpr std::uint64_t kSpaceMask = (std::uint64_t(1) << ' ') | (std::uint64_t(1) << '\t') |
                                     (std::uint64_t(1) << '\r') | (std::uint64_t(1) << '\n');
inline bool is_space(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= ' ' && ((kSpaceMask >> b) & 1) != 0;
}

// Name characters as the markup needs them: ASCII letters, digits and the punctuation XML
// allows, and every byte of a multi-byte UTF-8 character (names in other scripts). One table
// lookup a byte: names are most of the markup a reader walks through.
constexpr unsigned char kNameStart = 1;
constexpr unsigned char kNameChar = 2;
constexpr auto kNameTable = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool start =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    const bool inner = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
    t[std::size_t(c)] = (start ? kNameStart : 0) | (inner ? kNameChar : 0);
  }
  return t;
}();
inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Names are short: compared eight bytes at a time rather than through a library call, the last
// eight (or, below eight bytes, the first and last four) overlapping what came before.
[[gnu::always_inline]] inline bool same_name(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (load8(x + i) != load8(y + i)) return false;
    return load8(x + n - 8) == load8(y + n - 8);
  }
  if (n >= 4) {
    std::uint32_t u, v, s, t;
    std::memcpy(&u, x, 4);
    std::memcpy(&v, y, 4);
    std::memcpy(&s, x + n - 4, 4);
    std::memcpy(&t, y + n - 4, 4);
    return u == v && s == t;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// Where in p[at, size) the first '<' or '&' is, or `size`. Runs of text are mostly short (a
// line break, a number, a date, an address): sixteen bytes are tested at a time (eight where
// the processor has no vector steps), which costs one branch where a byte at a time costs one
// a byte, and memchr takes over for a long run.
inline std::size_t markup_or_reference(const char* p, std::size_t at, std::size_t size) {
  const std::size_t near = std::min(size, at + 64);
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  for (; at + 16 <= near; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const auto hit =
        unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp))));
    if (hit) return at + std::size_t(std::countr_zero(hit));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  for (; at + 8 <= near; at += 8) {
    const std::uint64_t v = load8(p + at);
    const std::uint64_t lt8 = v ^ (kOnes * '<');
    const std::uint64_t amp8 = v ^ (kOnes * '&');
    // The lowest byte flagged is the first byte that equals one of the two (bytes above it may
    // be flagged wrongly; they are never looked at).
    const std::uint64_t hit = ((lt8 - kOnes) & ~lt8 & kHighs) | ((amp8 - kOnes) & ~amp8 & kHighs);
    if (hit) return at + std::size_t(std::countr_zero(hit) / 8);
  }
  if (near == size) {
    for (; at < size; ++at)
      if (p[at] == '<' || p[at] == '&') return at;
    return size;
  }
  const char* lt_at = static_cast<const char*>(std::memchr(p + at, '<', size - at));
  const std::size_t until = lt_at ? std::size_t(lt_at - p) : size;
  const char* amp_at = static_cast<const char*>(std::memchr(p + at, '&', until - at));
  return amp_at ? std::size_t(amp_at - p) : until;
}

// Where the run of name characters that starts at p[at] ends, at most `size`. Names are most of
// the markup a reader walks through: sixteen bytes are classed at a time where the processor
// has vector steps (a name is nearly always shorter), by the table past the last sixteen.
[[gnu::always_inline]] inline std::size_t name_end(const char* p, std::size_t at,
                                                   std::size_t size) {
#if defined(__SSE2__)
  // A byte lies in [lo, hi] when, moved so that lo falls on the lowest signed byte, it stays
  // below the signed byte hi - lo + 1 places above it.
  const auto in_range = [](__m128i v, char lo, char hi) {
    const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(char(0x80 - lo)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(char(-128 + (hi - lo + 1))));
  };
  while (at + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    // Letters of either case (one case after folding), digits and ':', '-' and '.', '_', and
    // every byte of a multi-byte character, as the table has them.
    const __m128i letter = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
    const __m128i digit = in_range(v, '0', ':');
    const __m128i dash_dot = in_range(v, '-', '.');
    const __m128i under = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
    const __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
    const __m128i name = _mm_or_si128(_mm_or_si128(letter, digit),
                                      _mm_or_si128(_mm_or_si128(dash_dot, under), high));
    const auto other = unsigned(_mm_movemask_epi8(name)) ^ 0xFFFFu;
    if (other) return at + std::size_t(std::countr_zero(other));
    at += 16;
  }
#endif
  while (at + 4 <= size && (kNameTable[static_cast<unsigned char>(p[at])] &
                            kNameTable[static_cast<unsigned char>(p[at + 1])] &
                            kNameTable[static_cast<unsigned char>(p[at + 2])] &
                            kNameTable[static_cast<unsigned char>(p[at + 3])] & kNameChar))
    at += 4;
  while (at < size && (kNameTable[static_cast<unsigned char>(p[at])] & kNameChar)) ++at;
  return at;
}

inline bool name_start(char c) { return kNameTable[static_cast<unsigned char>(c)] & kNameStart; }
inline bool name_char(char c) { return kNameTable[static_cast<unsigned char>(c)] & kNameChar; }

}  // namespace tw::xml::scan
