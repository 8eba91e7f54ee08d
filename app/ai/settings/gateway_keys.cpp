/*
 * Checks, saves and reads the keys of the credit gateway and the time of the last save by hand. A
 * save goes through the provider key store, and that time goes to a small text file which
 * read_topup_at parses back. Neither store_gateway_key nor partner_credential checks a key's form,
 * so callers use the two form functions for that.
 */
#include "app/ai/settings/gateway_keys.h"

#include <chrono>

#include "base/utf8.h"
#include "core/ai/client/deployment.h"
#include "core/ai/config/key_entries.h"
#include "core/settings/data_dir.h"
#include "core/settings/files.h"
#include "core/settings/settings.h"

namespace tw::app {

namespace {

bool key_form_ok(std::string_view key, std::string_view prefix) {
  // Both bounds include the prefix, so six prefix characters leave 8 to 200 for the rest. The
  // prefix test also keeps the substr below within the key.
  if (key.size() < 14 || key.size() > 206 || !key.starts_with(prefix)) return false;
  for (char c : key.substr(prefix.size()))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          c == '-' || c == '_'))
      return false;
  return true;
}

std::string topup_at_path() {
  return settings::join_path(settings::app_data_dir(), kTopupAtFile);
}

}  // namespace

bool gateway_key_form_ok(std::string_view key) { return key_form_ok(key, ai::kGatewayKeyPrefix); }

bool partner_key_form_ok(std::string_view key) { return key_form_ok(key, kPartnerKeyPrefix); }

Result<void> store_gateway_key(std::string_view key, bool automatic) {
  const auto current = ai::load_api_key();
  auto entry = TW_TRY(ai::provider_key_entry(ai::AiProvider::Veldra));
  if (current && std::string_view(current->reveal()) != key) {
    if (automatic) return fail(std::string(kKeepExisting));
    // The refusal above comes before any write. The old key is then saved first: if that fails,
    // the new key is not written and the old one stays in use.
    auto previous = TW_TRY(ai::previous_gateway_key_entry());
    TW_TRY(previous.store->set(previous.name, *current));
  }
  TW_TRY(entry.store->set(entry.name, SecretText(std::string(key))));
  if (!automatic) write_topup_at_now();
  return {};
}

std::optional<std::uint64_t> parse_topup_at(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = std::uint64_t(c - '0');
    // Tests that v * 10 + d fits: with v at 1844674407370955161, a digit of 5 gives a bound equal
    // to v and passes, while 6 gives one less and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> read_topup_at() {
  // The file holds one number; anything larger than a small bound is not one.
  auto bytes = settings::read_file_bytes(topup_at_path(), 4096);
  if (!bytes) return std::nullopt;
  return parse_topup_at(*bytes);
}

void write_topup_at_now() {
  // A clock set before 1970 gives a negative count, written as 0 because parse_topup_at takes no
  // minus sign.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // write_file_atomic makes the data folder when it is missing; a failure is not reported.
  (void)settings::write_file_atomic(topup_at_path(), std::to_string(secs < 0 ? 0 : secs));
}

std::optional<std::string> partner_credential() {
  const auto value = settings::read_settings_value();
  if (!value || !value->is_object()) return std::nullopt;
  const auto it = value->find(kPartnerKeySetting);
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace tw::app
