#pragma once
// The AI configuration in force, answered once for every AI command: which provider (settings.json
// and the administrator file), which model (the request, the per-provider defaults, the one model
// choice, the catalogue), which key (the credential store), through which client the request goes,
// and where a document request would be sent. Nothing is cached: each call reads settings.json,
// the administrator file and the credential store afresh, so a change made by any command or by
// another program of the suite holds for the next request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/record.h"
#include "base/secret_text.h"
#include "core/ai/client/ai_error.h"
#include "core/ai/client/client.h"
#include "core/ai/client/provider.h"
#include "core/ai/endpoint/enterprise.h"
#include "core/settings/admin_file.h"

namespace tw::ai {

inline constexpr std::string_view kAdminFileName = "enterprise-ai.json";
// The most document text and question text one request of the document features carries.
inline constexpr std::uint64_t kDocumentTextBytes = 980000;
inline constexpr std::uint64_t kDocumentQuestionBytes = 4096;

struct AiConfig {
  std::optional<json> settings;  // none: settings.json is missing or not JSON
  AiProvider provider = AiProvider::Veldra;
  EnterpriseState enterprise;
};

// Where a request would go, as the send confirmation of the document features shows it.
struct DocumentTarget {
  std::string provider;
  std::string host;
  std::string base;
  std::string route;
  std::string model;
  std::uint64_t text_bytes = kDocumentTextBytes;
  std::uint64_t question_bytes = kDocumentQuestionBytes;
  bool web_search = false;
  bool operator==(const DocumentTarget&) const = default;
};
inline auto record_fields(const DocumentTarget*) {
  return record<DocumentTarget>(
      "DocumentTarget", field("provider", &DocumentTarget::provider),
      field("host", &DocumentTarget::host), field("base", &DocumentTarget::base),
      field("route", &DocumentTarget::route), field("model", &DocumentTarget::model),
      field("textBytes", &DocumentTarget::text_bytes),
      field("questionBytes", &DocumentTarget::question_bytes),
      field("webSearch", &DocumentTarget::web_search));
}

// The administrator file: its full path ("" when the administrator folder cannot be found) and
// its state (missing when there is no folder).
std::string admin_file_path();
settings::AdminFileRead admin_file_state();

// The enterprise setting in force: the administrator file over the user's `aiEnterprise`.
EnterpriseState load_enterprise_config();
EnterpriseState enterprise_config_from(const std::optional<json>& settings,
                                       const settings::AdminFileRead& admin);

// The configuration from settings.json and the administrator file now; never fails.
AiConfig ai_config_in_force();
// The same from given sources.
AiConfig ai_config_from(std::optional<json> settings, const settings::AdminFileRead& admin);

// The model for providers 0 to 3 (the enterprise provider takes its endpoint's model).
std::string model_in_force(AiProvider provider, std::optional<std::string_view> requested,
                           const std::optional<json>& settings);

// The stored key of the provider (the enterprise key only when bound to the endpoint in force),
// or none.
std::optional<SecretText> load_provider_key(AiProvider provider);
// The host a provider's requests go to; empty for the enterprise provider without an endpoint.
std::string provider_host(AiProvider provider);

// The gateway's client, or noKey naming the gateway.
AiResult<AiClient> gateway_client();
// The client of `provider`, with the usage hook installed; noKey or the endpoint's error.
AiResult<AiClient> ai_client_for(AiProvider provider, const EnterpriseState& enterprise);
// The clients' hook: after a gateway request the usage stamp is rewritten on the blocking pool.
void note_gateway_use(AiProvider provider);

DocumentTarget build_ai_target(AiProvider provider,
                               const std::optional<EnterpriseEndpoint>& endpoint,
                               std::optional<std::string_view> model);

}  // namespace tw::ai
