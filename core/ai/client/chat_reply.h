#pragma once
// A provider's successful chat reply read into the answer text, its token counts and whether the
// model stopped at its output limit; replies without a usable answer are parse errors saying
// which.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "core/ai/client/ai_error.h"

namespace tw::ai {

struct AiUsage {
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
  std::optional<std::uint64_t> cached_tokens;
  bool operator==(const AiUsage&) const = default;
};

struct ChatReply {
  std::string text;
  AiUsage usage;
  bool truncated = false;  // stopped at the output limit
};

inline constexpr std::string_view kCutOffText = "回答超過輸出上限而被截斷,請減少項目後再試";

// The Anthropic messages shape for `anthropic`, the chat-completions shape for the others.
AiResult<ChatReply> parse_chat_reply(AiProvider provider, const json& reply);

}  // namespace tw::ai
