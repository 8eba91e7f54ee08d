/*
 * Finds the position of an entry from the id and name given for it, trusting the id only when the
 * name agrees.
 */
#include "core/ai/features/entry_join.h"

namespace tw::ai {

EntryIndex::EntryIndex(std::span<const AiEntry> entries) : entries_(entries) {
  by_id_.reserve(entries.size());
  by_name_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    by_id_.emplace(entries[i].id, i);
    by_name_[entries[i].name].push_back(i);
  }
}

std::optional<std::size_t> EntryIndex::find(std::optional<std::uint64_t> id,
                                            std::string_view name) const {
  if (id) {
    const auto it = by_id_.find(*id);
    if (it != by_id_.end() && entries_[it->second].name == name) return it->second;
  }
  // Without a matching id the name alone decides, but only if exactly one entry bears it.
  const auto named = by_name_.find(name);
  if (named != by_name_.end() && named->second.size() == 1) return named->second.front();
  return std::nullopt;
}

}  // namespace tw::ai
