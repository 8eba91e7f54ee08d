#pragma once
// The filters every search applies to each item it meets, whichever walk found it: the name
// patterns, whether a folder may be a hit, the size bounds and the modification-time bounds.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/fs/backend.h"
#include "core/search/matchers.h"
#include "core/search/query.h"

namespace tw::search {

// What the filters look at of one item.
struct ItemFacts {
  std::string_view name;
  bool is_dir = false;
  std::uint64_t size = 0;
  // A size bound cannot hold for a file whose size nobody knows (a server may leave it out).
  bool size_known = true;
  std::optional<std::int64_t> modified;  // Unix milliseconds
};

// The hit `item` makes (its name shown as valid UTF-8; path, line and snippet left to the
// caller), or none when a filter leaves it out. A folder is never a hit of a content search, nor
// of one that bounds sizes or leaves folders out.
std::optional<SearchHit> filter_item(const SearchQuery& query, const NameMatchers& matchers,
                                     bool content_search, const ItemFacts& item);

// A file time as Unix milliseconds; none when unknown or before 1970.
std::optional<std::int64_t> unix_millis(const std::optional<fs::FileTime>& time);

}  // namespace tw::search
