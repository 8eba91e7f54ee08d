#pragma once
// The file planner's exchange with the model: the prompt (a fixed reply contract, and the
// instruction with the panels' listing) and the reading of the answer into plan steps. An answer
// that was cut off or holds a malformed action still gives every action that can be read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"
#include "core/plans/plan.h"

namespace tw::ai {

struct PlanReply {
  std::string summary;
  std::vector<plans::PlanOp> ops;
  std::uint64_t skipped = 0;
  bool truncated = false;  // the answer ended inside the actions array
};

extern const std::string_view kPlannerSystemPrompt;

// `context` is the listing JSON the caller wrote; it goes in unchanged.
std::vector<ChatMessage> plan_prompt(std::string_view instruction, std::string_view language,
                                     std::string_view context);
AiResult<PlanReply> parse_plan_reply(std::string_view answer);

// The first of the three keys of an object whose value is a text; "" when none is.
std::string first_string_field(const json& value, std::string_view a, std::string_view b,
                               std::string_view c);

}  // namespace tw::ai
