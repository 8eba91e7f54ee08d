#pragma once
// The page lists a user types ("1-3, 5, 8-") and the grouping of pages into runs of N.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::pdf {

inline constexpr std::string_view kNoPagesGivenText = "沒有指定任何頁";

// The pages `text` names, in its order with repeats kept; every page for a blank text. Items are
// separated by spaces, commas (also fullwidth and ideographic) and semicolons; an item is a page
// or a range "a-b" ("~" and "–" too) open at either end, falling ranges kept falling. Spaces
// around a dash belong to the range ("1 - 3" is 1 to 3).
Result<std::vector<std::uint32_t>> parse_page_list(std::string_view text, std::uint32_t page_count);

// One run of pages: its label ("4-6", or "10" for one page) and its pages.
struct PageChunk {
  std::string label;
  std::vector<std::uint32_t> pages;
};

// The pages 1..page_count in runs of `size` (at least 1).
class PageChunks {
 public:
  PageChunks(std::uint32_t size, std::uint32_t page_count) : size_(size), last_(page_count) {}
  std::optional<PageChunk> next();

 private:
  std::uint64_t size_, last_, start_ = 1;
};

}  // namespace tw::pdf
