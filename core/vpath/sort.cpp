#include "core/vpath/sort.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/vpath/unicase.h"

namespace tw::vpath {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char32_t fold(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c > 0xFF) return unicode_lower_char(c);
  return c;
}

std::weak_ordering compare_key(const Entry& a, const Entry& b, SortKey key) {
  switch (key) {
    case SortKey::Ext:
      if (auto c = std::string_view(a.ext) <=> std::string_view(b.ext); c != 0) return c;
      break;
    case SortKey::Size:
      if (!a.is_dir)
        if (auto c = a.size <=> b.size; c != 0) return c;
      break;
    case SortKey::Modified:
      // std::optional orders "no time" before every time.
      if (auto c = a.modified <=> b.modified; c != 0) return c;
      break;
    case SortKey::Name:
      break;
  }
  return natural_name_cmp(a.name, b.name);
}

}  // namespace

SortKey sort_key_from_number(std::int64_t value) {
  return value >= 0 && value <= 3 ? static_cast<SortKey>(value) : SortKey::Name;
}

SortKey sort_key_from_text(std::string_view text) {
  if (text == "ext") return SortKey::Ext;
  if (text == "size") return SortKey::Size;
  if (text == "modified") return SortKey::Modified;
  return SortKey::Name;
}

std::weak_ordering natural_name_cmp(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      // Whole digit runs compare by value: without leading zeros, the longer run is greater,
      // runs of one length compare digit by digit; equal values (7, 007) go on after the runs.
      auto run = [](std::string_view s, std::size_t& pos) {
        while (pos < s.size() && s[pos] == '0') ++pos;
        const std::size_t start = pos;
        while (pos < s.size() && is_digit(s[pos])) ++pos;
        return s.substr(start, pos - start);
      };
      const std::string_view ra = run(a, i);
      const std::string_view rb = run(b, j);
      if (auto c = ra.size() <=> rb.size(); c != 0) return c;
      if (auto c = ra <=> rb; c != 0) return c;
      continue;
    }
    const char32_t ca = fold(utf8_next(a, i));
    const char32_t cb = fold(utf8_next(b, j));
    if (auto c = ca <=> cb; c != 0) return c;
  }
  const bool a_done = i == a.size();
  const bool b_done = j == b.size();
  if (a_done && b_done) return std::weak_ordering::equivalent;
  return a_done ? std::weak_ordering::less : std::weak_ordering::greater;
}

void sort_entries(std::span<Entry> entries, SortKey key, bool desc) {
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    const auto c = compare_key(a, b, key);
    return desc ? c > 0 : c < 0;
  });
}

}  // namespace tw::vpath
