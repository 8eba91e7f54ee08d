#pragma once
// Where the AI keys live: one entry per provider in the desktop's credential store (service
// "tarnwright"), shared by every program of the suite, plus the gateway key that the last
// differing key replaced. The readers never fail: a store that cannot be reached, a missing entry
// and a blank secret all read as no key. Only `provider_key_entry` reports the store's error, to
// the writers.

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/secret_text.h"
#include "core/ai/client/provider.h"
#include "platform/secrets.h"

namespace tw::ai {

inline constexpr std::string_view kGatewayKeyEntry = "veldra-user-key";
inline constexpr std::string_view kPreviousGatewayKeyEntry = "veldra-user-key-previous";

// "veldra-user-key", "openai-api-key", "anthropic-api-key", "deepseek-api-key",
// "enterprise-api-key".
std::string_view key_entry_name(AiProvider provider);

// An entry of the store, addressed by name.
struct KeyEntry {
  platform::NamedSecretStorePtr store;
  std::string_view name;
};

// The provider's entry, or the store's error text when it cannot be addressed.
Result<KeyEntry> provider_key_entry(AiProvider provider);
// The gateway's previous key, or the store's error text.
Result<KeyEntry> previous_gateway_key_entry();

// The secret of a named entry when it is there and not blank after trimming white space, as
// stored (untrimmed); none otherwise, also when the store fails.
std::optional<SecretText> read_named_key(std::string_view entry);
std::optional<SecretText> read_key_entry(AiProvider provider);
// The gateway's user key in use.
std::optional<SecretText> load_api_key();
// The gateway key the last differing key replaced.
std::optional<SecretText> load_previous_gateway_key();

// The store every entry lives in: the desktop's, unless a test put another in its place.
platform::NamedSecretStorePtr key_store();
void set_key_store_for_tests(platform::NamedSecretStorePtr store);

}  // namespace tw::ai
