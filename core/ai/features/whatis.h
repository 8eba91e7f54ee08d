#pragma once
// What-is advice: for each selected entry, what it most likely is and whether it looks safe to
// remove, from names and metadata only. Entries go out in batches of 80.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"
#include "core/ai/client/client.h"
#include "core/ai/features/ai_entry.h"

namespace tw::ai {

inline constexpr std::size_t kWhatisBatch = 80;

struct WhatisItem {
  std::optional<std::uint64_t> id;
  std::string name;
  std::string what;
  std::string risk;
  bool operator==(const WhatisItem&) const = default;
};

struct WhatisAnswer {
  std::uint64_t id = 0;
  std::string what;  // one line, at most 200 characters
  std::string risk;  // "safe", "mine", "keep" or "unsure"
  bool operator==(const WhatisAnswer&) const = default;
};

struct WhatisJoin {
  std::vector<WhatisAnswer> answers;  // sorted by id
  std::uint64_t skipped = 0;
};

extern const std::string_view kWhatisSystemPrompt;

std::vector<ChatMessage> whatis_prompt(std::span<const AiEntry> entries, std::string_view language,
                                       std::optional<std::string_view> context);
AiResult<std::vector<WhatisItem>> parse_whatis_reply(std::string_view reply);
WhatisJoin apply_whatis(std::span<const AiEntry> entries, std::span<const WhatisItem> items);
struct WhatisOutcome {
  std::vector<WhatisAnswer> answers;  // each batch's sorted by id, batches in order
  std::uint64_t skipped = 0;          // reply items not applied
  std::uint64_t missing = 0;          // entries left without an answer
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
};

// Asks about the entries in batches of 80, one request after another. A failure before the first
// answer is returned; a failure after it ends the run with what was collected.
AiResult<WhatisOutcome> run_whatis(const AiClient& client, std::string_view model,
                                   std::span<const AiEntry> entries, std::string_view language,
                                   std::optional<std::string_view> context,
                                   const CancelToken& cancel);

// The output limit of one batch's request: 400 tokens and 90 per entry.
inline std::uint32_t whatis_token_limit(std::size_t entries) {
  return static_cast<std::uint32_t>(400 + 90 * entries);
}
inline constexpr float kWhatisTemperature = 0.1f;

}  // namespace tw::ai
