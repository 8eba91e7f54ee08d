#pragma once
// Server reachability diagnosis: the results of the program's reachability checks of one of its
// own servers go to the model, which names the biggest obstacle and the steps to take.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"

namespace tw::ai {

enum class CheckStatus : std::uint8_t { Ok, Warn, Fail, Unknown };
std::string_view check_status_name(CheckStatus status);

struct ServerCheck {
  std::string id;  // listen, firewall, wan, cgnat, portforward, ddns
  CheckStatus status = CheckStatus::Unknown;
  std::string detail;
};

struct Diagnosis {
  std::string summary;
  std::vector<std::string> steps;
  bool operator==(const Diagnosis&) const = default;
};

extern const std::string_view kDiagnoseSystemPrompt;

std::vector<ChatMessage> diagnose_prompt(std::string_view server,
                                         std::span<const ServerCheck> checks,
                                         std::string_view language);
AiResult<Diagnosis> parse_diagnose_reply(std::string_view reply);

}  // namespace tw::ai
