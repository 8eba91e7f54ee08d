// Fuzz target: any text as a provider's reply (the first byte picks the provider), and as the
// gateway's balance reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "core/ai/client/balance.h"
#include "core/ai/client/chat_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto provider = static_cast<tw::ai::AiProvider>(data[0] % 5);
  const auto value =
      tw::parse_json(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!value) return 0;
  const auto reply = tw::ai::parse_chat_reply(provider, *value);
  if (reply && reply->text.empty() && provider != tw::ai::AiProvider::Veldra) __builtin_trap();
  const auto info = tw::ai::parse_balance_reply(*value);
  if (info.credits.has_value() != info.usd.has_value()) __builtin_trap();
  (void)tw::ai::check_topup_reply(info);
  return 0;
}
