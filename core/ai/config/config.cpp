/*
 * Works out provider, model, key and client from settings.json, the administrator file and the
 * keyring. The functions ending in _from decide from values handed to them; load_enterprise_config
 * and ai_config_in_force read the sources and pass them on. ai_client_for takes the enterprise
 * state from its caller but reads the keys itself, then attaches the usage hook, which
 * gateway_client alone does not do. In the choice of provider and model, missing or mistyped
 * settings lead to defaults rather than errors.
 */
#include "core/ai/config/config.h"

#include <memory>

#include "base/threads.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/keys.h"
#include "core/ai/config/key_entries.h"
#include "core/ai/config/usage_stamp.h"
#include "core/ai/endpoint/address_policy.h"
#include "core/ai/endpoint/enterprise_client.h"
#include "core/settings/data_dir.h"
#include "core/settings/settings.h"

namespace tw::ai {

namespace {

// No settings, a root that is not an object and a missing key all come back as none, so callers
// need to check only the type of the value. The value is a copy.
std::optional<json> member_of(const std::optional<json>& settings, std::string_view key) {
  if (!settings || !settings->is_object()) return std::nullopt;
  const auto it = settings->find(key);
  if (it == settings->end()) return std::nullopt;
  return *it;
}

bool in_catalogue(AiProvider provider, std::string_view id) {
  for (const auto& m : model_catalogue(provider))
    if (m.id == id) return true;
  return false;
}

}  // namespace

std::string admin_file_path() {
  const auto folder = settings::admin_data_dir();
  return folder ? settings::join_path(*folder, kAdminFileName) : std::string();
}

settings::AdminFileRead admin_file_state() {
  const std::string path = admin_file_path();
  if (path.empty()) return settings::admin_read::Missing{};
  return settings::check_admin_file_folder(path);
}

EnterpriseState enterprise_config_from(const std::optional<json>& settings,
                                       const settings::AdminFileRead& admin) {
  return resolve_enterprise_config(admin, member_of(settings, "aiEnterprise"));
}

EnterpriseState load_enterprise_config() {
  return enterprise_config_from(settings::read_settings_value(), admin_file_state());
}

AiConfig ai_config_from(std::optional<json> settings, const settings::AdminFileRead& admin) {
  AiConfig out;
  out.enterprise = enterprise_config_from(settings, admin);
  // A value that is not text leaves the default Veldra, and so does an unknown id: ids are
  // case-sensitive, so "OpenAI" gives Veldra while "openai" gives OpenAi.
  if (const auto chosen = member_of(settings, "aiProvider"); chosen && chosen->is_string())
    out.provider = parse_provider_id(chosen->get_ref<const std::string&>()).value_or(
        AiProvider::Veldra);
  // An administrator who fixed the provider (or whose file cannot be read) wins over the user.
  if (out.enterprise.lock_provider) out.provider = AiProvider::Enterprise;
  // Moved last, because the lookups above still read the settings.
  out.settings = std::move(settings);
  return out;
}

AiConfig ai_config_in_force() {
  return ai_config_from(settings::read_settings_value(), admin_file_state());
}

std::string model_in_force(AiProvider provider, std::optional<std::string_view> requested,
                           const std::optional<json>& settings) {
  // A lambda, so that an unusable per-provider entry can end the search at once without reaching
  // aiModel. A requested id outside the catalogue is passed over, not reported.
  const auto pick = [&]() -> std::optional<std::string> {
    if (requested && in_catalogue(provider, *requested)) return std::string(*requested);
    if (const auto defaults = member_of(settings, "aiModelDefaults");
        defaults && defaults->is_object()) {
      const auto it = defaults->find(provider_id(provider));
      if (it != defaults->end()) {
        // A present but unusable entry still hides the one model choice.
        if (it->is_string() && in_catalogue(provider, it->get_ref<const std::string&>()))
          return it->get<std::string>();
        return std::nullopt;
      }
    }
    if (const auto one = member_of(settings, "aiModel");
        one && one->is_string() && in_catalogue(provider, one->get_ref<const std::string&>()))
      return one->get<std::string>();
    return std::nullopt;
  }();
  if (pick) return resolve_model(provider, std::string_view(*pick));
  return resolve_model(provider, std::nullopt);
}

std::optional<SecretText> load_provider_key(AiProvider provider) {
  switch (provider) {
    case AiProvider::Veldra:
      return load_api_key();
    case AiProvider::Enterprise: {
      const EnterpriseState state = load_enterprise_config();
      if (!state.endpoint) return std::nullopt;
      const auto stored = read_key_entry(AiProvider::Enterprise);
      if (!stored) return std::nullopt;
      // The entry holds the address it was saved for along with the key; a key bound to another
      // base URL is treated as none.
      const auto key = unpack_enterprise_key(stored->reveal(), state.endpoint->base_url);
      if (!key || key->empty()) return std::nullopt;
      return SecretText(std::string(*key));
    }
    default:
      return read_key_entry(provider);
  }
}

std::string provider_host(AiProvider provider) {
  if (provider != AiProvider::Enterprise) return provider_base_url(provider);
  const EnterpriseState state = load_enterprise_config();
  return state.endpoint ? state.endpoint->host_port : std::string();
}

void note_gateway_use(AiProvider provider) {
  if (provider != AiProvider::Veldra) return;
  // Taken before the task is queued, so the stamp tells when the request was noted, not when the
  // pool got round to it.
  const unsigned __int128 now = usage_stamp_now();
  // The hook returns at once; a pool that refuses the task only loses one stamp.
  (void)run_blocking([now] { write_usage_stamp(now); });
}

AiResult<AiClient> gateway_client() {
  auto key = load_api_key();
  if (!key) return ai_fail(AiError::no_key(AiProvider::Veldra));
  return build_http_client(AiProvider::Veldra, std::move(*key),
                           std::string(provider_api_root(AiProvider::Veldra)));
}

AiResult<AiClient> ai_client_for(AiProvider provider, const EnterpriseState& enterprise) {
  AiResult<AiClient> client = [&]() -> AiResult<AiClient> {
    switch (provider) {
      case AiProvider::Veldra:
        return gateway_client();
      case AiProvider::Enterprise: {
        std::optional<std::string> stored;
        if (auto text = read_key_entry(AiProvider::Enterprise))
          stored.emplace(text->reveal().data(), text->reveal().size());
        // The entry goes in still packed with its address, or as none when nothing is stored. It
        // was copied out of SecretText into a plain string, hence the wipe after the call.
        auto made = enterprise_client(enterprise, stored, std::make_shared<SystemResolver>());
        if (stored) wipe_text(*stored);
        return made;
      }
      default: {
        auto key = load_provider_key(provider);
        if (!key) return ai_fail(AiError::no_key(provider));
        return build_http_client(provider, std::move(*key),
                                 std::string(provider_api_root(provider)));
      }
    }
  }();
  // Set for every provider; note_gateway_use itself returns early for all but the gateway.
  if (client) client->request_hook = note_gateway_use;
  return client;
}

DocumentTarget build_ai_target(AiProvider provider,
                               const std::optional<EnterpriseEndpoint>& endpoint,
                               std::optional<std::string_view> model) {
  DocumentTarget t;
  t.provider = std::string(provider_id(provider));
  if (provider == AiProvider::Enterprise) {
    // Without an endpoint only the provider id is filled, and host, base, route and model stay
    // empty. The model argument plays no part for this provider.
    if (endpoint) {
      t.host = endpoint->host_port;
      t.base = endpoint->base_url;
      t.route = enterprise_chat_path(*endpoint);
      t.model = endpoint->model;
    }
    return t;
  }
  t.host = provider_base_url(provider);
  t.base = std::string(provider_api_root(provider));
  t.model = resolve_model(provider, model);
  // Judged by the resolved model, not the requested one: DeepSeek asked for "other" resolves to
  // deepseek-flash and so gets no web search.
  t.web_search = provider == AiProvider::OpenAi || provider == AiProvider::Anthropic ||
                 (provider == AiProvider::DeepSeek && t.model == "deepseek-v4-pro");
  return t;
}

}  // namespace tw::ai
