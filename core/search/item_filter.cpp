/*
 * Turns one walked item into a hit or drops it, testing in turn kind, name, size and time, so that
 * a walk can call it per item without any shared state.
 */
#include "core/search/item_filter.h"

#include "base/utf8.h"
#include "platform/fs.h"

namespace tw::search {

std::optional<SearchHit> filter_item(const SearchQuery& query, const NameMatchers& matchers,
                                     bool content_search, const ItemFacts& item) {
  if (item.is_dir && (content_search || !query.dirs || query.min_size || query.max_size))
    return std::nullopt;
  // The patterns see the repaired text, so a name with broken UTF-8 is matched exactly as it is
  // shown.
  std::string shown = utf8_lossy(item.name);
  if (!matchers.matches(shown)) return std::nullopt;
  SearchHit hit;
  hit.is_dir = item.is_dir;
  hit.size = item.is_dir ? 0 : item.size;
  hit.modified = item.modified;
  if (!item.is_dir) {
    if ((query.min_size || query.max_size) && !item.size_known) return std::nullopt;
    if (query.min_size && hit.size < *query.min_size) return std::nullopt;
    if (query.max_size && hit.size > *query.max_size) return std::nullopt;
  }
  // An item without a known time fails either time bound; with no bound set it passes.
  if (query.modified_after && (!hit.modified || *hit.modified < *query.modified_after))
    return std::nullopt;
  if (query.modified_before && (!hit.modified || *hit.modified > *query.modified_before))
    return std::nullopt;
  hit.name = std::move(shown);
  return hit;
}

std::optional<std::int64_t> unix_millis(const std::optional<fs::FileTime>& time) {
  if (!time) return std::nullopt;
  const platform::Timestamp t = platform::from_filetime(*time);
  if (t.sec < 0) return std::nullopt;
  // Drops what is finer than a millisecond: 5 s and 123456789 ns give 5123.
  return t.sec * 1000 + t.nsec / 1'000'000;
}

}  // namespace tw::search
