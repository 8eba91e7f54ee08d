/*
 * Writes the entries in the order given; an empty span comes out as [].
 */
#include "core/ai/features/ai_entry.h"

#include "base/json.h"

namespace tw::ai {

std::string entry_list_json(std::span<const AiEntry> entries) {
  ojson list = ojson::array();
  for (const AiEntry& e : entries) list.push_back(record_json(e));
  return to_json_text(list);
}

}  // namespace tw::ai
