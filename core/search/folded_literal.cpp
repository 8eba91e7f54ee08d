#include "core/search/folded_literal.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/search/bytes16.h"

namespace tw::search {

namespace {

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
  // Where both bytes agree with the needle's, in the sixteen places from `at`.
  auto agree = [&](std::size_t at) {
    return ((load16(s + at + rare1_) | f1) == c1) & ((load16(s + at + rare2_) | f2) == c2);
  };
  // The first place among `bits` (places from p) that holds the whole needle, or npos.
  auto confirm = [&](std::size_t p, std::uint32_t bits) {
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(bits));
      if (at > last) break;
      if (equal_at(s + at)) return at;
    }
    return std::string_view::npos;
  };
  std::size_t p = from;
  // Thirty-two places a step while most steps find nothing, then sixteen, then one by one.
  for (; text.size() - p >= reach + 16; p += 32) {
    const auto low = agree(p), high = agree(p + 16);
    if (top_bits(low | high) == 0) continue;
    const std::size_t at = confirm(p, top_bits(low) | top_bits(high) << 16);
    if (at != std::string_view::npos) return at;
  }
  for (; text.size() - p >= reach; p += 16) {
    const std::size_t at = confirm(p, top_bits(agree(p)));
    if (at != std::string_view::npos) return at;
  }
  for (; p <= last; ++p)
    if ((static_cast<unsigned char>(s[p + rare1_]) | f1) == c1 && equal_at(s + p)) return p;
  return std::string_view::npos;
}

}  // namespace tw::search
