#pragma once
// The order in which panels show a folder: folders first, then by the chosen key, names in
// natural order (case ignored, numbers by value: file2 before file10).

#include <compare>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/vpath/entry.h"

namespace tw::vpath {

enum class SortKey : std::uint8_t { Name = 0, Ext = 1, Size = 2, Modified = 3 };

// Any value other than 0..3 sorts by name.
SortKey sort_key_from_number(std::int64_t value);
// "name", "ext", "size", "modified"; any other text sorts by name.
SortKey sort_key_from_text(std::string_view text);

std::weak_ordering natural_name_cmp(std::string_view a, std::string_view b);

// Sorts in place, stably: entries that compare equal keep the order the listing gave them.
// `desc` reverses the key order (name tie-breaks included) but never puts files before folders.
void sort_entries(std::span<Entry> entries, SortKey key, bool desc);

}  // namespace tw::vpath
