/*
 * Runs the page list parser and the page runs over tables of inputs, comparing page numbers,
 * labels and the full error messages. Each table row is traced by its input, so a failure names
 * the row it came from.
 */
#include "core/pdf/page_list.h"

#include <gtest/gtest.h>

namespace tw::pdf {
namespace {

using Pages = std::vector<std::uint32_t>;

// A row with an empty error text must parse to its pages; the others must fail with exactly that
// message. The ASSERT checks leave the whole test, so rows after such a failure are not tried.
TEST(PageListParse, ItemsRangesAndRefusals) {
  struct Case {
    std::string text;
    std::uint32_t count;
    Pages pages;
    std::string error;
  } cases[] = {
      {"", 3, {1, 2, 3}, ""},
      {"  \t", 2, {1, 2}, ""},
      {"2-", 5, {2, 3, 4, 5}, ""},
      {"-2", 5, {1, 2}, ""},
      {"-", 3, {1, 2, 3}, ""},
      {"5-3", 5, {5, 4, 3}, ""},
      {"1, 1-3", 3, {1, 1, 2, 3}, ""},
      {"1，2、3;1 2", 3, {1, 2, 3, 1, 2}, ""},
      {"2~3 1–2", 3, {2, 3, 1, 2}, ""},
      {"+2", 3, {2}, ""},
      // Spaces beside a dash belong to the range.
      {"1 - 3", 5, {1, 2, 3}, ""},
      {"3 -, 1", 4, {3, 4, 1}, ""},
      {"0", 10, {}, "頁碼超出範圍(共 10 頁):0"},
      {"11", 10, {}, "頁碼超出範圍(共 10 頁):11"},
      {"2-11", 10, {}, "頁碼超出範圍(共 10 頁):2-11"},
      {"a-3", 10, {}, "頁碼範圍格式不對:a-3"},
      {"1-2-3", 10, {}, "頁碼範圍格式不對:1-2-3"},
      {"+", 10, {}, "頁碼範圍格式不對:+"},
      {"4294967296", 10, {}, "頁碼範圍格式不對:4294967296"},
      {", ;", 10, {}, "沒有指定任何頁"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_page_list(c.text, c.count);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(*parsed, c.pages);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message, c.error);
    }
  }
}

TEST(PageChunks, RunsOfNWithTheirLabels) {
  struct Case {
    std::uint32_t size, count;
    std::vector<std::string> labels;
  } cases[] = {
      {3, 10, {"1-3", "4-6", "7-9", "10"}},
      {10, 10, {"1-10"}},
      {20, 10, {"1-10"}},
      {1, 3, {"1", "2", "3"}},
      {3, 0, {}},
      // The end of a run and the next start pass 32 bits: nothing wraps back to page 1.
      {4294967295U, 5, {"1-5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.count));
    PageChunks chunks(c.size, c.count);
    std::vector<std::string> labels;
    while (auto chunk = chunks.next()) {
      labels.push_back(chunk->label);
      {
        // stoul stops at the dash, so the label "4-6" is read as 4 and must equal the run's first
        // page.
        EXPECT_EQ(chunk->pages.front(), std::stoul(chunk->label));
        // The count must match the distance between the ends: 4 to 6 is 6 - 4 + 1 = 3 pages.
        EXPECT_EQ(chunk->pages.size(), chunk->pages.back() - chunk->pages.front() + 1);
      }
      // The longest expected list has four labels, so this ends a run sequence that fails to stop
      // and lets the comparison below report it.
      if (labels.size() > 10) break;
    }
    EXPECT_EQ(labels, c.labels);
  }
}

}  // namespace
}  // namespace tw::pdf
