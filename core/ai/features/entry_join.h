#pragma once
// Ties a reply element that names an entry (an optional id and a name) back to one entry of the
// list that was sent: by id when the id's entry bears exactly that name, else by the name when
// exactly one entry bears it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ai/features/ai_entry.h"

namespace tw::ai {

class EntryIndex {
 public:
  explicit EntryIndex(std::span<const AiEntry> entries);
  // The position of the entry in the list, or none when nothing or several fit.
  std::optional<std::size_t> find(std::optional<std::uint64_t> id, std::string_view name) const;

 private:
  std::span<const AiEntry> entries_;
  std::unordered_map<std::uint64_t, std::size_t> by_id_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_name_;
};

}  // namespace tw::ai
