#pragma once
// The page commands of the AI settings: providers and keys (ai_providers, ai_set_provider,
// ai_set_key, ai_guess_key, ai_swap_key, ai_clear_key), the status and models in force
// (ai_status, ai_models, ai_set_model), the enterprise endpoint (ai_enterprise_status,
// ai_enterprise_check, ai_enterprise_set), a key's copy through the program's own confirm window
// (ai_reveal_keys), the gateway's balance and top-up (ai_balance, ai_topup) and the usage stamp
// (ai_usage_stamp).

#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

// How long a copied AI key stays on the clipboard.
inline constexpr int kAiKeyClipboardSeconds = 60;

std::vector<CommandRow> ai_settings_command_rows();

// The form a key is shown in inside a question: the first four characters, "…" and the last
// four for a key of 16 or more characters; "…" alone for a shorter one.
std::string masked_key(std::string_view key);

}  // namespace tw::app
