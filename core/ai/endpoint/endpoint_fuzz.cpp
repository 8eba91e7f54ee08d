// Fuzz target: any text as an endpoint URL (checked with and without allowPrivate), as the
// administrator file and as the stored user setting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/ai/endpoint/address_policy.h"
#include "core/ai/endpoint/enterprise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto strict = tw::ai::check_endpoint_url(text, false);
  const auto loose = tw::ai::check_endpoint_url(text, true);
  // What passes without the administrator's allowance passes with it, unchanged.
  if (strict && (!loose || !(*loose == *strict))) __builtin_trap();
  if (strict && strict->url.ends_with('/')) __builtin_trap();
  const auto admin = tw::ai::parse_admin_file(std::string(text), std::nullopt);
  if (admin.endpoint && !admin.confirmed) __builtin_trap();
  if (auto stored = tw::parse_json(text)) {
    const auto user = tw::ai::parse_admin_file(std::nullopt, *stored);
    if (user.lock_provider || (user.endpoint && user.endpoint->allow_private)) __builtin_trap();
  }
  return 0;
}
