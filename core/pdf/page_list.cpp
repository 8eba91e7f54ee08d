/*
 * Turns typed page text into page numbers and hands out pages in runs. Parsing closes up the
 * spaces around dashes, cuts the text at separators, then reads each item as a page or a range and
 * appends its pages; the first bad item ends the parse with an error. The runs do not depend on
 * the parser: they come from a cursor that moves on by one run per call.
 */
#include "core/pdf/page_list.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.h"

namespace tw::pdf {

namespace {

bool is_separator(char32_t cp) {
  return cp == U' ' || cp == U',' || cp == U';' || cp == U'\uFF0C' || cp == U'\u3001';
}
bool is_dash(char32_t cp) { return cp == U'-' || cp == U'~' || cp == U'\u2013'; }

// The limit is tested after each digit, so the 64-bit value cannot wrap: 4294967296 gives nothing
// instead of 0.
std::optional<std::uint32_t> page_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// The text with the spaces next to each dash taken out, so "1 - 3" stays one item.
std::string join_dashes(std::string_view text) {
  std::vector<char32_t> cps;
  for (std::size_t pos = 0; pos < text.size();) cps.push_back(utf8_next(text, pos));
  std::string out;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] == U' ') {
      std::size_t j = i;
      while (j < cps.size() && cps[j] == U' ') ++j;
      const bool before_dash = j < cps.size() && is_dash(cps[j]);
      const bool after_dash = !out.empty() && i > 0 && is_dash(cps[i - 1]);
      if (before_dash || after_dash) {
        // The loop's own increment then lands on the first character after the spaces.
        i = j - 1;
        continue;
      }
    }
    utf8_append(out, cps[i]);
  }
  return out;
}

}  // namespace

Result<std::vector<std::uint32_t>> parse_page_list(std::string_view text,
                                                   std::uint32_t page_count) {
  const std::string_view trimmed = trim_white_space(text);
  std::vector<std::uint32_t> out;
  if (trimmed.empty()) {
    // The 64-bit counter can pass a page_count of 4294967295; a 32-bit one would wrap to 0 and
    // never end.
    for (std::uint64_t p = 1; p <= page_count; ++p) out.push_back(static_cast<std::uint32_t>(p));
    return out;
  }
  const std::string joined = join_dashes(trimmed);
  std::vector<std::string> items(1);
  for (std::size_t pos = 0; pos < joined.size();) {
    const char32_t cp = utf8_next(joined, pos);
    if (is_separator(cp))
      items.emplace_back();
    else
      utf8_append(items.back(), cp);
  }
  bool any = false;
  for (const auto& raw : items) {
    const std::string item(trim_white_space(raw));
    if (item.empty()) continue;
    any = true;
    std::string_view first_text = item, last_text = item;
    bool range = false;
    // The first dash splits the item and pos is already past it, however many bytes it takes. A
    // later dash stays in last_text, where page_number refuses it: "1-2-3" gives "1" and "2-3".
    for (std::size_t pos = 0; pos < item.size();) {
      const std::size_t at = pos;
      if (is_dash(utf8_next(item, pos))) {
        first_text = trim_white_space(std::string_view(item).substr(0, at));
        last_text = trim_white_space(std::string_view(item).substr(pos));
        range = true;
        break;
      }
    }
    auto first =
        range && first_text.empty() ? std::optional<std::uint32_t>(1) : page_number(first_text);
    auto last = range && last_text.empty() ? std::optional<std::uint32_t>(page_count)
                                           : page_number(last_text);
    if (!first || !last) return fail(fmt::format("頁碼範圍格式不對:{}", item));
    if (*first == 0 || *last == 0 || *first > page_count || *last > page_count)
      return fail(fmt::format("頁碼超出範圍(共 {} 頁):{}", page_count, item));
    // Both ends are at least 1 here, so the falling loop ends at 0 at the latest and its unsigned
    // counter cannot wrap.
    if (*first <= *last)
      for (std::uint64_t p = *first; p <= *last; ++p) out.push_back(static_cast<std::uint32_t>(p));
    else
      for (std::uint64_t p = *first; p >= *last; --p) out.push_back(static_cast<std::uint32_t>(p));
  }
  if (!any) return fail(std::string(kNoPagesGivenText));
  return out;
}

std::optional<PageChunk> PageChunks::next() {
  if (size_ == 0 || start_ > last_) return std::nullopt;
  // With size 3 and 10 pages the fourth run has s = 10 and e = min(12, 10) = 10, so its label is
  // "10"; start_ becomes 13 and the next call returns nothing.
  const std::uint64_t s = start_, e = std::min(s + size_ - 1, last_);
  start_ = s + size_;
  PageChunk chunk;
  chunk.label = s == e ? std::to_string(s) : fmt::format("{}-{}", s, e);
  for (std::uint64_t p = s; p <= e; ++p) chunk.pages.push_back(static_cast<std::uint32_t>(p));
  return chunk;
}

}  // namespace tw::pdf
