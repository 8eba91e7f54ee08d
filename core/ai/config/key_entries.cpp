/*
 * Names the keyring entry for each provider's key and reads keys from the store. Access goes
 * through key_store, which gives the test override when one is set and the desktop keyring
 * otherwise. The reading functions turn failures into none, while the two that return a KeyEntry
 * report a missing store as an error.
 */
#include "core/ai/config/key_entries.h"

#include <mutex>

namespace tw::ai {

namespace {

// In the order of AiProvider, whose number is the index.
constexpr std::string_view kEntryNames[] = {"veldra-user-key", "openai-api-key",
                                            "anthropic-api-key", "deepseek-api-key",
                                            "enterprise-api-key"};

std::mutex g_store_mu;
platform::NamedSecretStorePtr g_store_override;

bool blank(std::string_view s) {
  for (unsigned char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  return true;
}

}  // namespace

std::string_view key_entry_name(AiProvider provider) {
  return kEntryNames[static_cast<std::size_t>(provider)];
}

platform::NamedSecretStorePtr key_store() {
  {
    // The lock covers only the override; it is released before the desktop store is asked for.
    std::lock_guard lock(g_store_mu);
    if (g_store_override) return g_store_override;
  }
  return platform::desktop_named_secret_store();
}

// A null store brings the desktop keyring back.
void set_key_store_for_tests(platform::NamedSecretStorePtr store) {
  std::lock_guard lock(g_store_mu);
  g_store_override = std::move(store);
}

Result<KeyEntry> provider_key_entry(AiProvider provider) {
  auto store = key_store();
  if (!store) return fail(Error("無法使用系統的金鑰圈", "unavailable"));
  return KeyEntry{std::move(store), key_entry_name(provider)};
}

Result<KeyEntry> previous_gateway_key_entry() {
  auto store = key_store();
  if (!store) return fail(Error("無法使用系統的金鑰圈", "unavailable"));
  return KeyEntry{std::move(store), kPreviousGatewayKeyEntry};
}

std::optional<SecretText> read_named_key(std::string_view entry) {
  const auto store = key_store();
  if (!store) return std::nullopt;
  auto got = store->get(entry);
  // A failed read, an absent entry and a key of white space alone, such as a blank and a newline,
  // all count as none.
  if (!got || !*got || blank((**got).reveal())) return std::nullopt;
  return std::move(**got);
}

std::optional<SecretText> read_key_entry(AiProvider provider) {
  return read_named_key(key_entry_name(provider));
}

std::optional<SecretText> load_api_key() { return read_named_key(kGatewayKeyEntry); }

std::optional<SecretText> load_previous_gateway_key() {
  return read_named_key(kPreviousGatewayKeyEntry);
}

}  // namespace tw::ai
