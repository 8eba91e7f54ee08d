#include "core/vpath/sort.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

namespace {

// The name turned into bytes whose plain byte order is `natural_name_cmp`'s order, so a sort
// compares each pair with one memcmp instead of walking both names character by character:
// - a character becomes its folded code point in UTF-8, which keeps the code points' order;
// - a run of ASCII digits becomes '0', the run's length without its leading zeros (one byte
//   below 255, else 255 and four bytes, most significant first) and those digits. No character
//   byte lies in '0'..'9', so a run compares with any character as its first digit would, and
//   two runs compare by length, then digit by digit; equal runs (7, 007) leave the names'
//   remainders to decide;
// - a name that is used up is a prefix of the longer key, which sorts it first.
void append_name_key(std::string& out, std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    const char c = name[i];
    if (is_digit(c)) {
      while (i < name.size() && name[i] == '0') ++i;
      const std::size_t start = i;
      while (i < name.size() && is_digit(name[i])) ++i;
      const std::size_t len = i - start;
      out += '0';
      if (len < 255) {
        out += static_cast<char>(len);
      } else {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(len, UINT32_MAX));
        out += static_cast<char>(255);
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(n >> shift);
      }
      out.append(name.substr(start, len));
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      ++i;
    } else {
      utf8_append(out, fold(utf8_next(name, i)));
    }
  }
}

// One entry as the sort sees it: its place in the listing and what decides its rank.
struct SortItem {
  const char* key;
  std::uint32_t key_size;
  std::uint32_t index;
  bool is_dir;
};

}  // namespace

void sort_entries(std::span<Entry> entries, SortKey key, bool desc) {
  const std::size_t n = entries.size();
  if (n < 2) return;
  std::string keys;
  std::size_t name_bytes = 0;
  for (const Entry& e : entries) name_bytes += e.name.size();
  keys.reserve(name_bytes * 2);
  std::vector<std::size_t> ends(n);
  for (std::size_t i = 0; i < n; ++i) {
    append_name_key(keys, entries[i].name);
    ends[i] = keys.size();
  }
  std::vector<SortItem> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t begin = i ? ends[i - 1] : 0;
    items[i] = {keys.data() + begin, static_cast<std::uint32_t>(ends[i] - begin),
                static_cast<std::uint32_t>(i), entries[i].is_dir};
  }
  auto by_name = [](const SortItem& a, const SortItem& b) {
    return std::string_view(a.key, a.key_size) <=> std::string_view(b.key, b.key_size);
  };
  auto rank = [&](const SortItem& x, const SortItem& y) -> std::weak_ordering {
    const Entry& a = entries[x.index];
    const Entry& b = entries[y.index];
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
    return by_name(x, y);
  };
  std::stable_sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    const std::weak_ordering c = key == SortKey::Name ? by_name(a, b) : rank(a, b);
    return desc ? c > 0 : c < 0;
  });
  std::vector<Entry> sorted;
  sorted.reserve(n);
  for (const SortItem& item : items) sorted.push_back(std::move(entries[item.index]));
  std::move(sorted.begin(), sorted.end(), entries.begin());
}

}  // namespace tw::vpath
