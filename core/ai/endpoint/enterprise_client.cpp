/*
 * Builds the AI client for a company endpoint. enterprise_client takes a ready state and the key
 * matching its base URL, then passes both to open_enterprise_endpoint, which checks the URL again
 * and fills in the client.
 */
#include "core/ai/endpoint/enterprise_client.h"

#include "core/ai/client/deployment.h"
#include "core/url/url.h"

namespace tw::ai {

AiResult<AiClient> enterprise_client(const EnterpriseState& state,
                                     const std::optional<std::string>& stored_key_text,
                                     std::shared_ptr<const Resolver> inner) {
  auto endpoint = enterprise_ready(state);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  // The key is a view into `stored_key_text`; it is copied into the SecretText below.
  const auto key =
      stored_key_text ? unpack_enterprise_key(*stored_key_text, endpoint->base_url) : std::nullopt;
  if (!key) return ai_fail(AiError::no_key(AiProvider::Enterprise));
  return open_enterprise_endpoint(*endpoint, SecretText(std::string(*key)), std::move(inner));
}

// Accepts any endpoint record, even one changed after validation, so it relies on no earlier
// check.
AiResult<AiClient> open_enterprise_endpoint(const EnterpriseEndpoint& endpoint, SecretText key,
                                            std::shared_ptr<const Resolver> inner) {
  auto parsed = url::parse(endpoint.base_url);
  if (!parsed) return ai_fail(AiError::endpoint(parsed.error().message));
  if (!parsed->username.empty() || !parsed->password.empty())
    return ai_fail(AiError::endpoint("端點網址不正確"));
  if (parsed->host.empty()) return ai_fail(AiError::endpoint("端點網址沒有主機名稱"));
  if (auto host = check_endpoint_host(parsed->host, endpoint.allow_private); !host)
    return ai_fail(AiError::endpoint(host.error().message));
  if (!endpoint.base_url.starts_with("https://"))
    return ai_fail(AiError::endpoint("端點網址必須是 https"));
  auto http = make_ai_http_client();
  if (!http) return ai_fail(AiError::network(http.error().message));
  AiClient client;
  client.provider = AiProvider::Enterprise;
  client.base = endpoint.base_url;
  while (client.base.ends_with('/')) client.base.pop_back();
  client.key = std::move(key);
  client.enterprise = EnterpriseTarget{endpoint.kind, enterprise_chat_path(endpoint)};
  client.http = std::move(*http);
  client.gateway = false;
  // Host names are judged when a connection resolves them, so an address that changes after this
  // point is still checked.
  client.guard = std::make_shared<CheckingResolver>(std::move(inner), endpoint.allow_private);
  client.total_timeout = ai_deployment().total_timeout;
  client.long_total_timeout = ai_deployment().long_total_timeout;
  return client;
}

}  // namespace tw::ai
