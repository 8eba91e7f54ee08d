#pragma once
// What the AI feature commands share: where the client and model of the provider in force come
// from, the error values a failed command hands the page (the AI error object, and the flow
// error of the commands that send to a target the user confirmed), and the mapping of a chat
// failure to the flow kinds the dialogs explain.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_reply.h"
#include "core/ai/client/client.h"
#include "core/ai/config/config.h"

namespace tw::app::ai_features {

// The client of the provider in force and the model id to send (empty for an enterprise
// endpoint without one).
struct FeatureAiConfig {
  ai::AiClient client;
  std::string model;
};

// The send target the configuration in force gives for a confirmed model, and the client a
// request to it would use (built only when the target still matches).
struct TargetInForce {
  ai::DocumentTarget expected;
  std::function<ai::AiResult<ai::AiClient>()> client;
};

// Where the commands take the AI configuration in force from. Read afresh on every call, so a
// change of provider, key or model applies to the next request.
struct AiSources {
  std::function<ai::AiResult<FeatureAiConfig>(const std::optional<std::string>& model)>
      feature_config;
  // The target a dialog shows before it sends, for a requested model.
  std::function<ai::DocumentTarget(const std::optional<std::string>& model)> document_target;
  std::function<TargetInForce(const std::string& confirmed_model)> target_in_force;
};

// The command's failure for an AI error: the page reads the error object ({kind, detail}).
Error ai_error_value(const ai::AiError& error);
inline std::unexpected<Error> ai_failure(const ai::AiError& error) {
  return std::unexpected(ai_error_value(error));
}
// A check of the command's own input: the parse kind with the check's message.
inline std::unexpected<Error> input_refused(std::string message) {
  return ai_failure(ai::AiError::parse(std::move(message)));
}

// The failure of a flow that first shows the user what will be sent and then sends it.
enum class AskFlowKind : std::uint8_t {
  InvalidInput,
  HistoryLimit,
  TargetChanged,
  ContextLimit,
  OutputLimit,
  SnapshotChanged,
  Ai,
};
struct AskFlowError {
  AskFlowKind kind = AskFlowKind::Ai;
  ai::AiError ai;  // the kind Ai only
  static AskFlowError of(AskFlowKind kind) { return {kind, {}}; }
  static AskFlowError wrap(ai::AiError error) { return {AskFlowKind::Ai, std::move(error)}; }
  bool operator==(const AskFlowError&) const = default;
};
std::string_view ask_flow_kind_id(AskFlowKind kind);
// {"kind": kind}, or {"kind": "ai", "detail": the AI error object}.
ojson ask_error_json(const AskFlowError& error);
Error flow_error_value(const AskFlowError& error);

// A failed chat completion sent to a confirmed target, as the flow reports it: the provider's
// "too long for the model" answers become contextLimit, the client's cut-off refusal
// outputLimit, every other error stays an AI error.
AskFlowError confirmed_chat_failure(ai::AiError error);

// The client for a target the user confirmed: targetChanged when the target in force for its
// model differs in any member (the key is no member), else the client or its error.
std::expected<ai::AiClient, AskFlowError> confirmed_target_client(const AiSources& sources,
                                                                  const ai::DocumentTarget& target);

// A chat completion to a confirmed target, its failures mapped to the flow kinds. A reply cut at
// the output limit comes back with its flag; each caller decides what that means.
struct FlowRequest {
  ai::DocumentTarget target;
  std::vector<ai::ChatMessage> messages;
  std::uint32_t token_limit = 0;
  float temperature = 0;
};
std::expected<ai::ChatReply, AskFlowError> confirmed_chat_complete(const AiSources& sources,
                                                                   const FlowRequest& request);

inline std::unexpected<Error> flow_failure(const AskFlowError& error) {
  return std::unexpected(flow_error_value(error));
}
inline std::unexpected<Error> flow_failure(AskFlowKind kind) {
  return flow_failure(AskFlowError::of(kind));
}

// A count the provider did not report counts as 0.
inline std::uint64_t token_count(const std::optional<std::uint64_t>& count) {
  return count.value_or(0);
}

// The description of a request in plain words, without white space at either end (Unicode
// white space), and its length in characters.
std::string trimmed_request(std::string_view text);
std::size_t char_count(std::string_view text);

}  // namespace tw::app::ai_features
