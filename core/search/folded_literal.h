#pragma once
// A literal of ASCII characters found in a text without regard to the case of its letters: two
// of its rarest bytes are compared for sixteen places at a time, and only where both agree is
// the whole literal compared. Only ASCII letters fold here ('k' matches 'k' and 'K', never the
// Kelvin sign); callers that need Unicode folding look for those characters themselves.

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::search {

class FoldedLiteral {
 public:
  // `needle`: at least one byte, all of them below 0x80.
  explicit FoldedLiteral(std::string_view needle);

  // The first place at or after `from` where `text` holds the needle, or npos.
  std::size_t find(std::string_view text, std::size_t from = 0) const;

  std::size_t size() const { return lower_.size(); }

 private:
  bool equal_at(const char* p) const;

  std::string lower_;  // the needle with its letters in lower case
  std::string fold_;   // 0x20 under each letter of the needle, 0 under anything else
  // The places in the needle of the two bytes compared first (the same place for one byte).
  std::size_t rare1_ = 0;
  std::size_t rare2_ = 0;
};

}  // namespace tw::search
