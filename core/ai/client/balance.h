#pragma once
// The credit gateway's balance: one GET of "/credits/balance" under its API root, the lenient
// reading of its reply and the test whether credits are left to spend before a top-up.

#include <cstdint>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/json.h"
#include "core/ai/client/ai_error.h"

namespace tw::ai {

struct AiClient;

struct CreditInfo {
  std::optional<double> credits;
  std::optional<double> usd;  // credits / 100, present exactly when credits is
  std::optional<double> minimum_required;
  std::optional<std::string> status;
  bool operator==(const CreditInfo&) const = default;
};

// noBalance for any provider but the gateway, before anything is sent. The request hook is not
// called.
AiResult<CreditInfo> fetch_credit_balance(const AiClient& client, const CancelToken& cancel);

// Never fails: what cannot be read stays absent.
CreditInfo parse_balance_reply(const json& reply);

// The whole spendable credits when they reach the required minimum (at least 1) and the status
// names no limit; else none.
std::optional<std::int64_t> check_topup_reply(const CreditInfo& info);

}  // namespace tw::ai
