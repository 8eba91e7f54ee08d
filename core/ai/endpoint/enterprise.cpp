/*
 * Turns endpoint settings, given as administrator file bytes or as a stored JSON value, into one
 * EnterpriseState that says which endpoint may be used and why not otherwise.
 * resolve_enterprise_config picks the source, a branch reads the fields through read_config, and
 * validate_enterprise_settings normalises them into an endpoint. enterprise_ready then hands the
 * endpoint out once it exists and is confirmed. For a new user setting, enterprise_set validates,
 * asks for consent and reports whether the stored key still fits. The key helpers tie a key to its
 * normalised base URL by plain text comparison, so both sides need the same normalised form.
 */
#include "core/ai/endpoint/enterprise.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/json_answer.h"
#include "core/ai/endpoint/address_policy.h"

namespace tw::ai {

namespace {

// Written by format_enterprise_key and expected by unpack_enterprise_key and enterprise_set.
// Changing it makes keys already stored read as absent.
constexpr std::string_view kKeyTag = "twent2";

// The deployment name goes into the chat path without escaping, so characters such as "/", "?" and
// "%" must stay out.
bool deployment_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// Accepts the shape only, "2024-10-21" or "2024-10-21-preview"; whether month and day exist is not
// checked. The accepted text goes unescaped into the query of the Azure chat path.
bool api_version_ok(std::string_view v) {
  const auto date = [](std::string_view d) {
    // The length test comes first because the indexing after it relies on ten characters.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
      if (d[i] < '0' || d[i] > '9') return false;
    return true;
  };
  if (v.size() == 10) return date(v);
  // 18 is the ten characters of the date plus the eight of "-preview".
  return v.size() == 18 && date(v.substr(0, 10)) && v.substr(10) == "-preview";
}

// The limit counts code points, not bytes: 200 characters of three bytes each, 600 bytes, still
// pass. utf8_next moves `pos` forward, which is what ends the loop.
bool model_ok(std::string_view model) {
  if (model.empty()) return false;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < model.size(); ++chars) {
    const char32_t cp = utf8_next(model, pos);
    // Refuses the control ranges below U+0020 and from U+007F to U+009F, line breaks included.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return chars <= 200;
}

// Reads the five settings fields of `object`; a field of the wrong type or an unknown kind is a
// fault. With `require_base`, "baseUrl" must be there.
Result<EnterpriseConfig> read_config(const json& object, bool require_base) {
  // Starts from the defaults, so an absent "kind" means an OpenAI-compatible endpoint. Keys not
  // read here are ignored.
  EnterpriseConfig c;
  if (const auto it = object.find("kind"); it != object.end()) {
    if (!it->is_string()) return fail("kind: expected a string");
    const auto kind = parse_enterprise_kind(it->get_ref<const std::string&>());
    if (!kind)
      return fail(
          fmt::format("kind: unknown variant \"{}\", expected one of openai-compat, "
                      "azure, azure-v1",
                      it->get_ref<const std::string&>()));
    c.kind = *kind;
  }
  // An absent field leaves the string empty, while a JSON null is a fault because it is not a
  // string.
  const auto text = [&](const char* key, std::string& into) -> Result<void> {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) return fail(fmt::format("{}: expected a string", key));
    into = it->get<std::string>();
    return {};
  };
  // Tests presence alone; an empty "baseUrl" gets past this line and is left to the validation.
  if (require_base && !object.contains("baseUrl")) return fail("missing field baseUrl");
  TW_TRY(text("baseUrl", c.base_url));
  TW_TRY(text("deployment", c.deployment));
  TW_TRY(text("apiVersion", c.api_version));
  TW_TRY(text("model", c.model));
  return c;
}

// Absent means false, but null, 0 or "true" in quotes is a fault, so a mistyped flag is reported
// and not silently taken as off.
Result<bool> read_flag(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return false;
  if (!it->is_boolean()) return fail(fmt::format("{}: expected a boolean", key));
  return it->get<bool>();
}

// Once there are administrator bytes the source stays Admin, even when they cannot be parsed or
// validated. The state then has a message and no endpoint, and the user's setting does not step
// in.
EnterpriseState admin_branch(std::string_view bytes) {
  while (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  EnterpriseState state;
  state.source = EnterpriseSource::Admin;
  // Gathers all the reads in one lambda so that a fault in any of them ends in the single error
  // path below.
  const auto read = [&]() -> Result<std::tuple<EnterpriseConfig, bool, bool>> {
    auto value = parse_json_strict(bytes);
    if (!value) return fail(json_reader_detail(value.error()));
    if (!value->is_object()) return fail("expected an object");
    auto config = TW_TRY(read_config(*value, true));
    const bool allow_private = TW_TRY(read_flag(*value, "allowPrivate"));
    const bool lock = TW_TRY(read_flag(*value, "lockProvider"));
    return std::tuple{std::move(config), allow_private, lock};
  }();
  if (!read) {
    state.message = fmt::format("管理員設定檔格式不對:{}", read.error().message);
    // The lock holds whenever the text says so, even in a file that is otherwise broken.
    if (auto loose = parse_json(bytes); loose && loose->is_object()) {
      const auto it = loose->find("lockProvider");
      if (it != loose->end() && it->is_boolean()) state.lock_provider = it->get<bool>();
    }
    return state;
  }
  auto& [config, allow_private, lock] = *read;
  // Settings and lock are stored before the validation, so a file with a refused URL still shows
  // its values and still locks the provider.
  state.settings = config;
  state.lock_provider = lock;
  auto endpoint = validate_enterprise_settings(config, true, allow_private);
  if (!endpoint) {
    state.message = fmt::format("管理員設定檔的端點無法使用:{}", endpoint.error().message);
  } else {
    state.endpoint = std::move(*endpoint);
    // An administrator's endpoint needs no consent from the user: passing validation is enough to
    // count as confirmed.
    state.confirmed = true;
  }
  return state;
}

// No stored value, or null, gives the default state: source None and no message, for which
// enterprise_ready supplies its own text.
EnterpriseState user_branch(const std::optional<json>& stored) {
  EnterpriseState state;
  if (!stored || stored->is_null()) return state;
  state.source = EnterpriseSource::User;
  auto saved = read_saved_enterprise(*stored);
  if (!saved) {
    state.message = fmt::format("儲存的企業端點設定格式不對:{}", saved.error().message);
    return state;
  }
  state.settings = saved->config;
  // Both flags are false, so a stored user setting cannot obtain private addresses, whatever extra
  // keys it holds.
  auto endpoint = validate_enterprise_settings(saved->config, false, false);
  if (!endpoint) {
    state.message = endpoint.error().message;
    return state;
  }
  // Compares with the normalised URL, and an absent confirmation equals nothing. This must come
  // before the move below, which empties the endpoint it reads.
  state.confirmed = saved->confirmed_base == endpoint->base_url;
  state.endpoint = std::move(*endpoint);
  return state;
}

}  // namespace

Result<EnterpriseEndpoint> validate_enterprise_settings(const EnterpriseConfig& config,
                                                        bool from_admin, bool allow_private) {
  // A caller passing allow_private without from_admin gets the strict address check, and the
  // endpoint records the effective value.
  const bool effective = from_admin && allow_private;
  auto checked = TW_TRY(check_endpoint_url(config.base_url, effective));
  EnterpriseEndpoint e;
  e.kind = config.kind;
  if (config.kind == EnterpriseKind::Azure || config.kind == EnterpriseKind::AzureV1) {
    const std::string_view deployment = trim_white_space(config.deployment);
    // Refusing a leading "." also keeps "." and ".." out, which would otherwise act as path
    // segments in the chat path.
    if (deployment.empty() || deployment.size() > 64 || deployment.front() == '.' ||
        !std::all_of(deployment.begin(), deployment.end(), deployment_char))
      return fail("請填 Azure 的部署名稱(英數字、- _ .)");
    // The chat path adds "/openai/" itself, so a base URL that already has it would repeat it.
    // Lowering the case first also catches "/OpenAI/".
    if (ascii_lowered(checked.url).find("/openai/") != std::string::npos)
      return fail(
          "Azure 端點只要填資源的位址,例如 "
          "https://你的資源名稱.openai.azure.com,不能含「/openai/…」");
    // Only this kind carries a version: a blank one becomes the default, then passes the same
    // format check. The AzureV1 path has none, so its configured version is dropped.
    if (config.kind == EnterpriseKind::Azure) {
      std::string version(trim_white_space(config.api_version));
      if (version.empty()) version = kDefaultAzureApiVersion;
      if (!api_version_ok(version))
        return fail("API 版本格式應為 YYYY-MM-DD 或 YYYY-MM-DD-preview");
      e.api_version = std::move(version);
    }
    e.deployment = std::string(deployment);
    e.model = e.deployment;  // for Azure the deployment names the model
  } else {
    // Deployment and version stay empty for this kind, even if the settings gave them.
    const std::string_view model = trim_white_space(config.model);
    if (!model_ok(model)) return fail("請填模型名稱");
    e.model = std::string(model);
  }
  e.base_url = std::move(checked.url);
  e.host_port = std::move(checked.host_port);
  e.idn = checked.idn;
  e.allow_private = effective;
  e.from_admin = from_admin;
  return e;
}

EnterpriseState parse_admin_file(const std::optional<std::string>& admin_bytes,
                                 const std::optional<json>& stored) {
  return admin_bytes ? admin_branch(*admin_bytes) : user_branch(stored);
}

// Maps how the read of the administrator file went to a source. Trusted bytes decide alone, an
// untrusted file is skipped with a warning, and an unreadable one blocks use. Any other outcome
// falls through to the user's setting.
EnterpriseState resolve_enterprise_config(const settings::AdminFileRead& admin,
                                          const std::optional<json>& stored) {
  namespace r = settings::admin_read;
  if (const auto* trusted = std::get_if<r::Trusted>(&admin))
    return parse_admin_file(trusted->bytes, stored);
  if (const auto* unsafe = std::get_if<r::Untrusted>(&admin)) {
    // Nothing of the untrusted file is applied, not even its lock; the user's setting works as if
    // the file were absent.
    EnterpriseState state = parse_admin_file(std::nullopt, stored);
    state.warning = fmt::format("管理員檔位置權限不安全,已忽略:{}", unsafe->message);
    return state;
  }
  if (const auto* unreadable = std::get_if<r::Unreadable>(&admin)) {
    EnterpriseState state;
    // Fails closed: a file that exists may hold a lock or an endpoint nobody can read now, so the
    // provider is locked and the user's setting is not used instead.
    state.lock_provider = true;
    state.source = EnterpriseSource::Admin;
    state.message =
        fmt::format("管理員檔存在但無法讀取,AI 已鎖定且暫不可用:{}", unreadable->message);
    state.warning = state.message;
    return state;
  }
  return parse_admin_file(std::nullopt, stored);
}

// The checks run in this order because the message for an unconfirmed host quotes the URL of the
// endpoint found by the first.
AiResult<EnterpriseEndpoint> enterprise_ready(const EnterpriseState& state) {
  if (!state.endpoint)
    return ai_fail(AiError::endpoint(state.message.value_or("尚未設定企業端點")));
  if (!state.confirmed)
    return ai_fail(AiError::endpoint(
        fmt::format("尚未確認要把金鑰與檔案名稱送往 {}", state.endpoint->base_url)));
  return *state.endpoint;
}

// Writes the keys read_saved_enterprise reads. A missing confirmation becomes null, which reads
// back as missing, so the record survives the round trip.
ojson saved_enterprise_json(const SavedEnterprise& saved) {
  ojson out = ojson::object();
  out["kind"] = enterprise_kind_id(saved.config.kind);
  out["baseUrl"] = saved.config.base_url;
  out["deployment"] = saved.config.deployment;
  out["apiVersion"] = saved.config.api_version;
  out["model"] = saved.config.model;
  out["confirmedBase"] = saved.confirmed_base ? ojson(*saved.confirmed_base) : ojson(nullptr);
  return out;
}

Result<SavedEnterprise> read_saved_enterprise(const json& value) {
  if (!value.is_object()) return fail("expected an object");
  SavedEnterprise saved;
  // "baseUrl" may be absent here: the record then reads with an empty base URL and is judged by
  // the validation.
  saved.config = TW_TRY(read_config(value, false));
  if (const auto it = value.find("confirmedBase"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return fail("confirmedBase: expected a string");
    saved.confirmed_base = it->get<std::string>();
  }
  return saved;
}

// Nothing is saved here: the caller stores the outcome and deletes the old key if told to. A
// refusal by the user is a success holding no value, distinct from an error.
Result<std::optional<EnterpriseSetOutcome>> enterprise_set(
    const EnterpriseState& state, const std::optional<SavedEnterprise>& stored,
    const EnterpriseConfig& proposed, const std::optional<std::string>& stored_key_text,
    const ConfirmEndpoint& confirm) {
  // Also covers an unreadable administrator file, whose state has the source Admin too.
  if (state.source == EnterpriseSource::Admin) return fail("企業端點由管理員設定,不能在這裡修改");
  auto endpoint = TW_TRY(validate_enterprise_settings(proposed, false, false));
  std::optional<std::string> just_confirmed;
  const std::optional<std::string> confirmed_before =
      stored ? stored->confirmed_base : std::nullopt;
  // Asks only when the normalised base URL differs from the one confirmed before, so a new model
  // on the same URL raises no question. An empty `confirm` counts as no.
  if (confirmed_before != endpoint.base_url) {
    if (!confirm || !confirm(endpoint)) return std::optional<EnterpriseSetOutcome>{};
    just_confirmed = endpoint.base_url;
  }
  if (just_confirmed != endpoint.base_url && confirmed_before != endpoint.base_url)
    return fail(fmt::format("請先確認:你的金鑰與檔案名稱將送往 {}", endpoint.base_url));
  EnterpriseSetOutcome out;
  // Stores the normalised values, not the proposed ones, so that user_branch later finds
  // confirmed_base equal to the validated URL.
  out.saved.config.kind = endpoint.kind;
  out.saved.config.base_url = endpoint.base_url;
  out.saved.config.deployment = endpoint.deployment;
  out.saved.config.api_version = endpoint.api_version;
  // For the Azure kinds the endpoint's model is a copy of the deployment, so it is not stored
  // twice.
  out.saved.config.model = endpoint.kind == EnterpriseKind::OpenAiCompat ? endpoint.model : "";
  out.saved.confirmed_base = endpoint.base_url;
  // A key given for one host is never sent to another: the caller deletes it.
  if (stored_key_text) {
    const std::string_view text = *stored_key_text;
    const std::string tag = std::string(kKeyTag) + "|";
    const std::string_view rest =
        text.starts_with(tag) ? text.substr(tag.size()) : std::string_view{};
    out.key_for_other_host =
        !text.starts_with(tag) || rest.substr(0, rest.find('|')) != endpoint.base_url;
  }
  return std::optional(std::move(out));
}

// Nothing is escaped; the reader ends the URL at the first bar after the tag.
std::string format_enterprise_key(std::string_view base_url, std::string_view key) {
  return fmt::format("{}|{}|{}", kKeyTag, base_url, key);
}

std::optional<std::string_view> unpack_enterprise_key(std::string_view stored,
                                                      std::string_view base_url) {
  // Seven is the tag's six characters plus the bar; the size test keeps the index within the text.
  if (stored.size() < 7 || !stored.starts_with(kKeyTag) || stored[kKeyTag.size()] != '|')
    return std::nullopt;
  const std::string_view rest = stored.substr(kKeyTag.size() + 1);
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos || rest.substr(0, bar) != base_url) return std::nullopt;
  const std::string_view key = rest.substr(bar + 1);
  if (key.empty()) return std::nullopt;
  return key;
}

// Tests the trimmed text but returns no text, so the caller has to trim what it stores. The
// foreign prefixes are looked for before the format, so their specific message wins.
Result<void> check_enterprise_key(std::string_view raw) {
  const std::string_view key = trim_white_space(raw);
  const std::string lower = ascii_lowered(key);
  // Searches the whole lowered text, so a prefix in the middle of a paste is found as well.
  if (lower.find(kGatewayKeyPrefix) != std::string::npos)
    return fail("這看起來是 Veldra 的金鑰,不能存成企業端點的金鑰(否則會被送到別的主機)");
  if (lower.find(kAnthropicKeyPrefix) != std::string::npos)
    return fail("這看起來是 Anthropic Claude 的金鑰,不能存成企業端點的金鑰(否則會被送到別的主機)");
  // Leaves out whitespace, quotes and "|", the separator of the stored key text.
  const auto ok_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
  };
  if (key.size() >= 8 && key.size() <= 8192 && std::all_of(key.begin(), key.end(), ok_char))
    return {};
  return fail("金鑰格式不對:應為一串不含空白、引號或其他文字的英數字");
}

// Expects a validated endpoint, since its parts are joined unescaped. Deployment "d1" with version
// "2024-10-21" gives "/openai/deployments/d1/chat/completions?api-version=2024-10-21".
std::string enterprise_chat_path(const EnterpriseEndpoint& e) {
  switch (e.kind) {
    case EnterpriseKind::OpenAiCompat:
      return "/chat/completions";
    case EnterpriseKind::Azure:
      return "/openai/deployments/" + e.deployment +
             "/chat/completions?api-version=" + e.api_version;
    case EnterpriseKind::AzureV1:
      return "/openai/v1/chat/completions";
  }
  return {};
}

}  // namespace tw::ai
