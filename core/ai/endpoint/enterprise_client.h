#pragma once
// The AI client of a company's endpoint: the key stored for exactly its base URL, the base URL
// checked again, the address policy pinned into every connection's name resolution, no
// redirect, no proxy, and the system's trust anchors (Debian's bundle holds the machine's own
// roots).

#include <memory>
#include <optional>
#include <string>

#include "core/ai/client/client.h"
#include "core/ai/endpoint/address_policy.h"
#include "core/ai/endpoint/enterprise.h"

namespace tw::ai {

// The client of the state's ready endpoint with the key of the stored text; noKey when there is
// no key for this base URL, the endpoint error when it is not ready.
AiResult<AiClient> enterprise_client(const EnterpriseState& state,
                                     const std::optional<std::string>& stored_key_text,
                                     std::shared_ptr<const Resolver> inner);

AiResult<AiClient> open_enterprise_endpoint(const EnterpriseEndpoint& endpoint, SecretText key,
                                            std::shared_ptr<const Resolver> inner);

}  // namespace tw::ai
