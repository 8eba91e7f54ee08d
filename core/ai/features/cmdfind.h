#pragma once
// The command finder: a wish in any language picks one to six of the program's commands, named
// in the prompt by their position so that only listed commands can come back.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"

namespace tw::ai {

struct CommandInfo {
  std::string id;
  std::string title;
  std::string group;
};

struct CommandHit {
  std::string id;
  std::string why;  // at most 80 characters
  bool operator==(const CommandHit&) const = default;
};

inline constexpr std::size_t kMaxCommandHits = 6;

std::vector<ChatMessage> cmdfind_prompt(std::string_view wish,
                                        std::span<const CommandInfo> commands,
                                        std::string_view language);
// `commands` must be the list given to the prompt, in the same order.
AiResult<std::vector<CommandHit>> parse_cmdfind_reply(std::string_view reply,
                                                      std::span<const CommandInfo> commands);

}  // namespace tw::ai
