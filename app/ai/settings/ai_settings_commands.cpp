#include "app/ai/settings/ai_settings_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/ai/settings/gateway_keys.h"
#include "app/ai/settings/topup_server.h"
#include "app/confirm/confirm.h"
#include "app/lang/lang.h"
#include "app/state/managed.h"
#include "base/utf8.h"
#include "contract/ai_settings.h"
#include "core/ai/client/balance.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/keys.h"
#include "core/ai/config/config.h"
#include "core/ai/config/key_entries.h"
#include "core/ai/config/usage_stamp.h"
#include "core/settings/settings.h"

namespace tw::app {

namespace {

using ai::AiProvider;

constexpr std::string_view kUnknownProvider = "不認得這個 AI 供應商";
constexpr std::string_view kLockedProvider = "管理員已將 AI 供應商鎖定為企業端點,無法切換";
constexpr std::string_view kExtraText = "請只貼金鑰本身(不要包含變數名稱、引號或其他文字)";
constexpr std::string_view kBadChars = "金鑰格式不對:應為一串不含空白的英數字";
constexpr std::string_view kNoPrevious = "沒有上一把金鑰可以換回";
constexpr std::string_view kServiceChanged = "AI 服務已變更。請重新確認送出對象。";
constexpr std::string_view kNoSuchKey = "沒有這把金鑰";
constexpr std::string_view kEndpointDeclined = "已取消:沒有確認這個位址,端點未儲存";
constexpr std::string_view kLegacyDeepSeekEntry = "debug-deepseek-key";

Result<AiProvider> provider_or_gateway(const std::optional<std::string>& id) {
  if (!id) return AiProvider::Veldra;
  if (auto p = ai::parse_provider_id(*id)) return *p;
  return fail(std::string(kUnknownProvider));
}

Result<std::shared_ptr<settings::SettingsStore>> settings_store(Call& call) {
  if (!call.context) return fail("沒有設定檔");
  return call.context->states.get<settings::SettingsStore>();
}

bool english_questions() {
  const auto lang = current_lang();
  return lang && *lang != "zh-TW";
}

// Overwrites the key in the request's arguments once it has been read.
void wipe_key_argument(Call& call) {
  if (!call.body.is_object()) return;
  auto it = call.body.find("key");
  if (it != call.body.end() && it->is_string()) wipe_text(it->get_ref<std::string&>());
}

// The key argument in wiped memory; the request's copy wiped whatever else is wrong.
Result<SecretText> read_key_argument(Call& call) {
  auto key = call.args().get<std::string>("key");
  wipe_key_argument(call);
  if (!key) return fail(std::move(key.error()));
  return SecretText(std::move(*key));
}

Result<std::vector<AiProviderEntry>> ai_providers(Call&, const cmd::AiProviders::Args&) {
  std::vector<AiProviderEntry> out;
  for (AiProvider p : ai::kAllProviders) {
    const bool gateway = p == AiProvider::Veldra;
    out.push_back(AiProviderEntry{
        std::string(ai::provider_id(p)), std::string(ai::provider_display_name(p)),
        gateway ? ai::provider_base_url(p) : ai::provider_host(p),
        gateway ? ai::load_api_key().has_value() : ai::load_provider_key(p).has_value(), gateway});
  }
  return out;
}

Result<std::nullptr_t> ai_set_provider(Call& call, const cmd::AiSetProvider::Args& args) {
  const auto p = ai::parse_provider_id(args.provider);
  if (!p) return fail(std::string(kUnknownProvider));
  if (*p != AiProvider::Enterprise && ai::load_enterprise_config().lock_provider)
    return fail(std::string(kLockedProvider));
  auto store = TW_TRY(settings_store(call));
  TW_TRY(settings::settings_set_key(*store, "aiProvider", json(std::string(args.provider))));
  emit_ai_provider_changed(call.context->host);
  return nullptr;
}

Result<void> set_provider_key(AiProvider provider, std::string_view k) {
  if (provider == AiProvider::Veldra) {
    if (!gateway_key_form_ok(k))
      return fail(fmt::format("金鑰格式不對,應該是 {} 開頭", ai::kGatewayKeyPrefix));
    return store_gateway_key(k, false);
  }
  auto entry = TW_TRY(ai::provider_key_entry(provider));
  if (provider == AiProvider::Enterprise) {
    const ai::EnterpriseState state = ai::load_enterprise_config();
    const auto endpoint = ai::enterprise_ready(state);
    if (!endpoint) return fail(ai::ai_error_text(endpoint.error()));
    TW_TRY(ai::check_enterprise_key(k));
    return entry.store->set(entry.name,
                            SecretText(ai::format_enterprise_key(endpoint->base_url, k)));
  }
  if (const auto other = ai::guess_key_provider(provider, k); other && *other != provider)
    return fail(fmt::format("這看起來是 {} 的金鑰,不能存成 {} 的金鑰(否則會被送到別家的主機)",
                            ai::provider_display_name(*other),
                            ai::provider_display_name(provider)));
  if (ai::key_has_extra_text(k)) return fail(std::string(kExtraText));
  if (!ai::key_chars_ok(k)) return fail(std::string(kBadChars));
  return entry.store->set(entry.name, SecretText(std::string(k)));
}

// A hand row: the key leaves the request before anything else is read or refused.
Result<shell::Reply> ai_set_key(Call& call) {
  const SecretText key = TW_TRY(read_key_argument(call));
  const auto provider_id = TW_TRY(call.args().get_optional<std::string>("provider"));
  const AiProvider provider = TW_TRY(provider_or_gateway(provider_id));
  TW_TRY(set_provider_key(provider, trim_white_space(key.reveal())));
  // Every save, the gateway's too: other windows would go on with the key they showed.
  emit_ai_key_saved(call.context->host);
  return detail::reply_of(nullptr);
}

Result<shell::Reply> ai_guess_key(Call& call) {
  const SecretText key = TW_TRY(read_key_argument(call));
  AiKeyGuess guess{"unknown", std::nullopt};
  switch (ai::classify_key_prefix(key.reveal())) {
    case ai::KeyPrefixClass::Veldra:
      guess = {"is", "veldra"};
      break;
    case ai::KeyPrefixClass::Anthropic:
      guess = {"is", "anthropic"};
      break;
    case ai::KeyPrefixClass::OpenAi:
      guess = {"is", "openai"};
      break;
    case ai::KeyPrefixClass::GenericSecret:
      guess = {"openAiOrDeepSeek", std::nullopt};
      break;
    case ai::KeyPrefixClass::Unknown:
      break;
  }
  return detail::reply_of(std::move(guess));
}

Result<std::nullptr_t> ai_swap_key(Call& call, const cmd::AiSwapKey::Args&) {
  const auto current = ai::load_api_key();
  const auto previous = ai::load_previous_gateway_key();
  if (!previous) return fail(std::string(kNoPrevious));
  auto in_use = TW_TRY(ai::provider_key_entry(AiProvider::Veldra));
  auto kept = TW_TRY(ai::previous_gateway_key_entry());
  // The key in use moves first: a failure then leaves both keys where they were, and a failure
  // of the second write leaves the old key in both entries, never neither.
  TW_TRY(in_use.store->set(in_use.name, *previous));
  if (current)
    TW_TRY(kept.store->set(kept.name, *current));
  else
    TW_TRY(kept.store->remove(kept.name));
  emit_ai_key_saved(call.context->host);
  return nullptr;
}

Result<std::nullptr_t> ai_clear_key(Call& call, const cmd::AiClearKey::Args& args) {
  const AiProvider provider = TW_TRY(provider_or_gateway(args.provider));
  auto entry = TW_TRY(ai::provider_key_entry(provider));
  if (provider == AiProvider::Veldra)
    if (auto previous = ai::previous_gateway_key_entry())
      (void)previous->store->remove(previous->name);
  TW_TRY(entry.store->remove(entry.name));
  // Other windows showed the key as set.
  emit_ai_key_saved(call.context->host);
  return nullptr;
}

// Once per process: a DeepSeek key kept under the entry name of an old build moves to its entry.
void migrate_legacy_deepseek_key() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto store = ai::key_store();
    if (!store) return;
    auto old = store->get(kLegacyDeepSeekEntry);
    if (!old) return;  // the store failed: try nothing
    if (*old && !trim_white_space((**old).reveal()).empty() &&
        !ai::read_key_entry(AiProvider::DeepSeek))
      (void)store->set(ai::key_entry_name(AiProvider::DeepSeek),
                       SecretText(std::string(trim_white_space((**old).reveal()))));
    (void)store->remove(kLegacyDeepSeekEntry);
  });
}

Result<AiStatus> ai_status(Call&, const cmd::AiStatus::Args&) {
  migrate_legacy_deepseek_key();
  const ai::AiConfig config = ai::ai_config_in_force();
  const AiProvider p = config.provider;
  AiStatus s;
  if (p == AiProvider::Veldra) {
    s.has_key = ai::load_api_key().has_value();
    s.can_top_up = topup_available();
    s.has_prev_key = ai::load_previous_gateway_key().has_value();
    s.topup_at = read_topup_at();
  } else {
    s.has_key = ai::load_provider_key(p).has_value();
  }
  s.provider = std::string(ai::provider_id(p));
  s.provider_name = std::string(ai::provider_display_name(p));
  s.host = ai::provider_host(p);
  s.has_balance = p == AiProvider::Veldra;
  s.locked = config.enterprise.lock_provider;
  s.enterprise_allowed = true;
  return s;
}

Result<std::vector<AiModelEntry>> ai_models(Call&, const cmd::AiModels::Args&) {
  const ai::AiConfig config = ai::ai_config_in_force();
  std::vector<AiModelEntry> out;
  if (config.provider == AiProvider::Enterprise) {
    if (config.enterprise.endpoint)
      out.push_back({config.enterprise.endpoint->model, config.enterprise.endpoint->model});
    return out;
  }
  const std::string current = ai::model_in_force(config.provider, std::nullopt, config.settings);
  for (const auto& m : ai::model_catalogue(config.provider))
    out.push_back({std::string(m.id), std::string(m.label)});
  std::stable_partition(out.begin(), out.end(),
                        [&](const AiModelEntry& e) { return e.id == current; });
  return out;
}

Result<std::nullptr_t> ai_set_model(Call& call, const cmd::AiSetModel::Args& args) {
  const ai::AiConfig config = ai::ai_config_in_force();
  const auto catalogue = ai::model_catalogue(config.provider);
  const bool known = std::ranges::any_of(
      catalogue, [&](const ai::CatalogueModel& m) { return m.id == args.model; });
  if (config.provider == AiProvider::Enterprise || args.provider != ai::provider_id(config.provider) ||
      !known)
    return fail(std::string(kServiceChanged));
  auto store = TW_TRY(settings_store(call));
  TW_TRY(settings::settings_set_value(*store, "aiModelDefaults", args.provider, json(args.model),
                                      args.migrate));
  return nullptr;
}

AiEnterpriseConfig config_record(const ai::EnterpriseConfig& c) {
  return {std::string(ai::enterprise_kind_id(c.kind)), c.base_url, c.deployment, c.api_version,
          c.model};
}

ai::EnterpriseConfig config_of(const AiEnterpriseConfig& c) {
  return {ai::parse_enterprise_kind(c.kind).value_or(ai::EnterpriseKind::OpenAiCompat),
          c.base_url, c.deployment, c.api_version, c.model};
}

Result<AiEnterpriseStatus> ai_enterprise_status(Call&, const cmd::AiEnterpriseStatus::Args&) {
  const ai::EnterpriseState state = ai::load_enterprise_config();
  const auto key = ai::read_key_entry(AiProvider::Enterprise);
  const bool has_key =
      state.endpoint && key && ai::unpack_enterprise_key(key->reveal(), state.endpoint->base_url);
  AiEnterpriseStatus s;
  if (state.source == ai::EnterpriseSource::User) s.source = "user";
  if (state.source == ai::EnterpriseSource::Admin) s.source = "admin";
  s.locked = state.lock_provider;
  s.error = state.message;
  s.config = config_record(state.settings);
  if (state.endpoint) {
    s.host = state.endpoint->host_port;
    s.base = state.endpoint->base_url;
    s.idn = state.endpoint->idn;
  }
  s.confirmed = state.confirmed;
  s.has_key = has_key;
  s.key_for_other_host = key.has_value() && !has_key;
  s.admin_file = ai::admin_file_path();
  s.admin_warning = state.warning;
  s.default_api_version = std::string(ai::kDefaultAzureApiVersion);
  return s;
}

Result<AiEnterpriseCheck> ai_enterprise_check(Call&, const cmd::AiEnterpriseCheck::Args& args) {
  const auto candidate = TW_TRY(ai::validate_enterprise_settings(config_of(args.config), false,
                                                                 false));
  const ai::EnterpriseState state = ai::load_enterprise_config();
  const bool confirmed = state.source == ai::EnterpriseSource::User && state.confirmed &&
                         state.endpoint && state.endpoint->base_url == candidate.base_url;
  return AiEnterpriseCheck{candidate.base_url, candidate.host_port, candidate.idn, confirmed};
}

Result<std::nullptr_t> ai_enterprise_set(Call& call, const cmd::AiEnterpriseSet::Args& args) {
  const ai::EnterpriseState state = ai::load_enterprise_config();
  std::optional<ai::SavedEnterprise> saved;
  if (const auto value = settings::read_settings_value(); value && value->is_object())
    if (const auto it = value->find("aiEnterprise"); it != value->end() && it->is_object())
      if (auto read = ai::read_saved_enterprise(*it)) saved = std::move(*read);
  std::optional<std::string> stored_key;
  if (auto key = ai::read_key_entry(AiProvider::Enterprise))
    stored_key.emplace(key->reveal().data(), key->reveal().size());
  const bool english = english_questions();
  auto confirm = confirm_service(call.context->states, call.context->host);
  const auto outcome = ai::enterprise_set(
      state, saved, config_of(args.config), stored_key,
      [&](const ai::EnterpriseEndpoint& endpoint) {
        return confirm_enterprise_endpoint(*confirm, call.window, english,
                                           EndpointTarget{endpoint.base_url, endpoint.host_port,
                                                          endpoint.idn});
      });
  if (stored_key) wipe_text(*stored_key);
  if (!outcome) return fail(outcome.error());
  if (!*outcome) return fail(std::string(kEndpointDeclined));
  auto store = TW_TRY(settings_store(call));
  // The setting first: a failed write must not cost the key of the endpoint still in force.
  TW_TRY(settings::settings_set_key(*store, "aiEnterprise",
                                    json::parse(ai::saved_enterprise_json((*outcome)->saved).dump())));
  if ((*outcome)->key_for_other_host) {
    auto entry = TW_TRY(ai::provider_key_entry(AiProvider::Enterprise));
    TW_TRY(entry.store->remove(entry.name));
  }
  emit_ai_provider_changed(call.context->host);
  return nullptr;
}

Result<AiRevealAnswer> ai_reveal_keys(Call& call, const cmd::AiRevealKeys::Args& args) {
  const AiProvider provider = TW_TRY(provider_or_gateway(args.provider));
  std::optional<SecretText> current, previous;
  if (provider == AiProvider::Veldra) {
    current = ai::load_api_key();
    previous = ai::load_previous_gateway_key();
  } else {
    current = ai::load_provider_key(provider);
  }
  AiRevealAnswer answer{AiHeldKeys{current.has_value(), previous.has_value()}, false};
  if (!args.copy) return answer;
  const bool want_current = *args.copy == "current";
  const std::optional<SecretText>& key = want_current ? current : previous;
  if (!key) return fail(std::string(kNoSuchKey));
  const bool english = english_questions();
  const std::string name(ai::provider_display_name(provider));
  const std::string masked = masked_key(key->reveal());
  const std::string title =
      english ? "Tarnwright Desk: copy the AI key" : "Tarnwright Desk:複製 AI 金鑰";
  const std::string body =
      english
          ? fmt::format("Copy the {} {} ({}) to the clipboard?\n\nAfter {} seconds the clipboard "
                        "is cleared again if it still holds this key; clipboard managers are also "
                        "asked not to keep it. The key is never shown on Tarnwright Desk's page.\n\n"
                        "Press OK only if you asked for this copy yourself.",
                        name, want_current ? "current key" : "previously replaced key", masked,
                        kAiKeyClipboardSeconds)
          : fmt::format("要把 {} 的{}({})複製到剪貼簿嗎?\n\n{} 秒後,如果剪貼簿裡還是這把金鑰,"
                        "會自動清除;剪貼簿管理程式也會被告知不要保存它。金鑰不會顯示在 "
                        "Tarnwright Desk 的頁面上。\n\n只有在是你自己要複製時才按「確定」。",
                        name, want_current ? "目前的金鑰" : "先前被取代的金鑰", masked,
                        kAiKeyClipboardSeconds);
  auto confirm = confirm_service(call.context->states, call.context->host);
  if (!confirm->ok_cancel(call.window, title, body)) return answer;
  TW_TRY(call.context->host.set_clipboard_secret(*key,
                                                 std::chrono::seconds(kAiKeyClipboardSeconds)));
  answer.copied = true;
  return answer;
}

Result<std::optional<std::string>> ai_usage_stamp(Call&, const cmd::AiUsageStamp::Args&) {
  return ai::read_usage_stamp();
}

// The page reads an AI failure as its JSON object.
Error ai_failure(const ai::AiError& e) {
  Error out(ai::ai_error_text(e));
  out.detail = std::make_shared<const ojson>(ai::ai_error_json(e));
  return out;
}

std::optional<double> finite(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

Result<AiBalance> ai_balance(Call&, const cmd::AiBalance::Args&) {
  if (ai::ai_config_in_force().provider != AiProvider::Veldra)
    return fail(ai_failure(ai::AiError::plain(ai::AiErrorKind::NoBalance)));
  auto client = ai::gateway_client();
  if (!client) return fail(ai_failure(client.error()));
  auto info = ai::fetch_credit_balance(*client, {});
  if (!info) return fail(ai_failure(info.error()));
  return AiBalance{finite(info->credits), finite(info->usd), finite(info->minimum_required),
                   info->status};
}

Result<std::string> ai_topup(Call& call, const cmd::AiTopup::Args&) {
  shell::Host& host = call.context->host;
  return start_topup([&host] { emit_ai_key_saved(host); });
}

}  // namespace

std::string masked_key(std::string_view key) {
  // The byte offset where each character begins.
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < key.size();) {
    starts.push_back(pos);
    (void)utf8_next(key, pos);
  }
  if (starts.size() < 16) return "…";
  const std::size_t tail = starts[starts.size() - 4];
  return std::string(key.substr(0, starts[4])) + "…" + std::string(key.substr(tail));
}

std::vector<CommandRow> ai_settings_command_rows() {
  return {
      typed_row<cmd::AiProviders>(ai_providers),
      typed_row<cmd::AiSetProvider>(ai_set_provider),
      {cmd::AiSetKey::name, cmd::AiSetKey::kind, ai_set_key},
      {cmd::AiGuessKey::name, cmd::AiGuessKey::kind, ai_guess_key},
      typed_row<cmd::AiSwapKey>(ai_swap_key),
      typed_row<cmd::AiClearKey>(ai_clear_key),
      typed_row<cmd::AiStatus>(ai_status),
      typed_row<cmd::AiModels>(ai_models),
      typed_row<cmd::AiSetModel>(ai_set_model),
      typed_row<cmd::AiEnterpriseStatus>(ai_enterprise_status),
      typed_row<cmd::AiEnterpriseCheck>(ai_enterprise_check),
      typed_row<cmd::AiEnterpriseSet>(ai_enterprise_set),
      typed_row<cmd::AiRevealKeys>(ai_reveal_keys),
      typed_row<cmd::AiUsageStamp>(ai_usage_stamp),
      typed_row<cmd::AiBalance>(ai_balance),
      typed_row<cmd::AiTopup>(ai_topup),
  };
}

}  // namespace tw::app
