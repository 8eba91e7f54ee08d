#include "core/search/folded_literal.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::search {
namespace {

// Byte by byte, ASCII letters in either case.
std::size_t naive_find(std::string_view text, std::string_view needle, std::size_t from) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t p = from; p + needle.size() <= text.size(); ++p) {
    std::size_t i = 0;
    while (i < needle.size() && fold(text[p + i]) == fold(needle[i])) ++i;
    if (i == needle.size()) return p;
  }
  return std::string_view::npos;
}

// The needle in another case at every place of texts of every length up to well past two
// sixteen-byte steps: found where it starts, whether it ends the text or straddles a step, and
// never found cut short by the text's end.
TEST(FoldedLiteral, EveryPlaceAndLength) {
  const struct {
    std::string needle, spelt;
  } cases[] = {
      {"x", "X"},
      {"Export_Symbol", "eXPORT_sYMBOL"},
      {"ab", "AB"},
      {"x@y", "X@Y"},
      // Longer than one step, its two rare bytes far apart.
      {"qz" + std::string(20, '.') + "jq", "QZ" + std::string(20, '.') + "JQ"},
  };
  for (const auto& c : cases) {
    const FoldedLiteral lit(c.needle);
    for (std::size_t len = 0; len < 70; ++len) {
      const std::string filler(len, '-');
      EXPECT_EQ(lit.find(filler), std::string_view::npos) << c.needle << " in " << len;
      for (std::size_t at = 0; at + c.spelt.size() <= len; ++at) {
        std::string text = filler;
        text.replace(at, c.spelt.size(), c.spelt);
        EXPECT_EQ(lit.find(text), at) << c.needle << " at " << at << " of " << len;
        EXPECT_EQ(lit.find(text, at), at);
        EXPECT_EQ(lit.find(text, at + 1), std::string_view::npos);
        // Cut by the end of the text, though the bytes after it would complete it.
        const std::string_view cut = std::string_view(text).substr(0, at + c.spelt.size() - 1);
        EXPECT_EQ(lit.find(cut), std::string_view::npos) << c.needle << " cut at " << at;
      }
    }
  }
}

// Near misses next to real matches: overlapping candidates, bytes that differ from the
// needle's in the case bit only but are no letters ('@' and '`', '[' and '{'), and bytes above
// ASCII whose low bits spell a letter.
TEST(FoldedLiteral, AgreesWithByteCompare) {
  const struct {
    std::string needle, text;
  } cases[] = {
      {"aab", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaAAB"},
      {"abab", "xxababxababababxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"x@", "x`X`x`X`x`X`x`X`x`X`x`X`x`X`X@"},
      {"q[", "q{Q{q{Q{q{Q{q{Q{q{Q{q{Q{q{Q{q{Q{q[q"},
      {"xy", "\xD8\xD9\xF8\xF9\xD8\xF9\xF8\xD9\xD8\xD9\xF8\xF9\xD8\xF9\xF8\xD9\xD8\xD9 XY"},
      {"Z", std::string(40, '\0') + "z"},
  };
  for (const auto& c : cases) {
    const FoldedLiteral lit(c.needle);
    for (std::size_t from = 0; from <= c.text.size() + 1; ++from)
      EXPECT_EQ(lit.find(c.text, from), naive_find(c.text, c.needle, from))
          << c.needle << " from " << from;
  }
}

}  // namespace
}  // namespace tw::search
