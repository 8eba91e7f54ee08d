#include "core/search/folded_literal.h"

#include <algorithm>
#include <cstring>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tw::search {

namespace {

// Sixteen bytes, compared all at once (SSE2 on x86-64, NEON on ARM; GCC's generic code
// elsewhere).
using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Flags16 = signed char __attribute__((vector_size(16)));

// One bit for each of the sixteen places whose flag is set, the first place in the lowest bit.
unsigned bits_of(Flags16 flags) {
#ifdef __SSE2__
  return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(flags)));
#else
  unsigned bits = 0;
  for (int i = 0; i < 16; ++i)
    if (flags[i]) bits |= 1u << i;
  return bits;
#endif
}

// How rare a byte is in source code and text, folded to lower case: a higher rank is rarer.
// The bytes listed run from the most frequent to the least; what is not listed is rarer still.
std::size_t rarity(unsigned char c) {
  static constexpr std::string_view kByFrequency =
      " etsinaor_cldpufmh/gb*)(,ykv.0x-1:>w2<\"#;='\t359468j7[]z{}\\`q&$@+|!~%?^";
  const std::size_t at = kByFrequency.find(static_cast<char>(c));
  return at == std::string_view::npos ? kByFrequency.size() : at;
}

bool is_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

}  // namespace

FoldedLiteral::FoldedLiteral(std::string_view needle) : lower_(needle), fold_(needle.size(), 0) {
  for (std::size_t i = 0; i < needle.size(); ++i) {
    const auto c = static_cast<unsigned char>(needle[i]);
    if (is_letter(c)) {
      lower_[i] = static_cast<char>(c | 0x20);
      fold_[i] = 0x20;
    }
  }
  auto rank = [&](std::size_t i) { return rarity(static_cast<unsigned char>(lower_[i])); };
  for (std::size_t i = 1; i < lower_.size(); ++i)
    if (rank(i) > rank(rare1_)) rare1_ = i;
  // The second byte: the rarest other one, of another value where the needle has one.
  std::optional<std::size_t> other, same;
  for (std::size_t i = 0; i < lower_.size(); ++i) {
    if (i == rare1_) continue;
    auto& best = lower_[i] != lower_[rare1_] ? other : same;
    if (!best || rank(i) > rank(*best)) best = i;
  }
  rare2_ = other ? *other : same ? *same : rare1_;
}

bool FoldedLiteral::equal_at(const char* p) const {
  for (std::size_t i = 0; i < lower_.size(); ++i)
    if ((p[i] | fold_[i]) != lower_[i]) return false;
  return true;
}

std::size_t FoldedLiteral::find(std::string_view text, std::size_t from) const {
  const std::size_t n = lower_.size();
  if (text.size() < n || from > text.size() - n) return std::string_view::npos;
  const std::size_t last = text.size() - n;  // the last place the needle can start
  const char* s = text.data();
  const auto f1 = static_cast<unsigned char>(fold_[rare1_]);
  const auto c1 = static_cast<unsigned char>(lower_[rare1_]);
  const auto f2 = static_cast<unsigned char>(fold_[rare2_]);
  const auto c2 = static_cast<unsigned char>(lower_[rare2_]);
  const std::size_t reach = std::max(rare1_, rare2_) + 16;  // bytes one step reads from p
  std::size_t p = from;
  for (; text.size() - p >= reach; p += 16) {
    Bytes16 a, b;
    std::memcpy(&a, s + p + rare1_, 16);
    std::memcpy(&b, s + p + rare2_, 16);
    unsigned bits = bits_of(((a | f1) == c1) & ((b | f2) == c2));
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(bits));
      if (at > last) return std::string_view::npos;
      if (equal_at(s + at)) return at;
    }
  }
  for (; p <= last; ++p)
    if ((static_cast<unsigned char>(s[p + rare1_]) | f1) == c1 && equal_at(s + p)) return p;
  return std::string_view::npos;
}

}  // namespace tw::search
