#pragma once
// AI selection: a description in plain words becomes a selection of the entries of a folder.
// The prompt sends the entry list; the reply names entries by id and exact name; the join ties
// them back and counts what named nothing or something ambiguous.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"
#include "core/ai/features/ai_entry.h"

namespace tw::ai {

struct SelectMatch {
  std::optional<std::uint64_t> id;
  std::string name;  // empty when the element had none
  bool operator==(const SelectMatch&) const = default;
};

struct SelectOutcome {
  std::vector<std::uint64_t> ids;  // in the order of the entry list, each once
  std::uint64_t unmatched = 0;
};

extern const std::string_view kSelectSystemPrompt;

std::vector<ChatMessage> select_prompt(std::string_view description, std::string_view folder,
                                       std::span<const AiEntry> entries);
AiResult<std::vector<SelectMatch>> parse_select_reply(std::string_view reply);
SelectOutcome apply_select_matches(std::span<const AiEntry> entries,
                                   std::span<const SelectMatch> matches);

}  // namespace tw::ai
