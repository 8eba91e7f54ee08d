/*
 * Turns AI failures into the error values a command hands the page, and sends a chat only to the
 * target the user confirmed. confirmed_chat_complete first asks confirmed_target_client for a
 * client, which is refused when the configuration in force gives another target, and then maps a
 * failed reply through confirmed_chat_failure. Both the plain AI error and the flow error end in
 * an Error with a text message and a JSON detail. Two text helpers trim a request and count its
 * characters.
 */
#include "app/ai/features/frame.h"

#include <array>
#include <memory>

#include "base/utf8.h"

namespace tw::app::ai_features {

namespace {

// Indexed by the enumerator's value, so the order must follow AskFlowKind: OutputLimit has the
// value 4 and reads the fifth entry, "outputLimit".
constexpr std::array<std::string_view, 7> kFlowKindIds = {
    "invalidInput",    "historyLimit", "targetChanged", "contextLimit", "outputLimit",
    "snapshotChanged", "ai",
};

Error structured(std::string message, ojson value) {
  Error e(std::move(message));
  e.detail = std::make_shared<const ojson>(std::move(value));
  return e;
}

}  // namespace

Error ai_error_value(const ai::AiError& error) {
  return structured(ai::ai_error_text(error), ai::ai_error_json(error));
}

std::string_view ask_flow_kind_id(AskFlowKind kind) {
  return kFlowKindIds[static_cast<std::size_t>(kind)];
}

ojson ask_error_json(const AskFlowError& error) {
  ojson out = ojson::object();
  out["kind"] = ask_flow_kind_id(error.kind);
  if (error.kind == AskFlowKind::Ai) out["detail"] = ai::ai_error_json(error.ai);
  return out;
}

Error flow_error_value(const AskFlowError& error) {
  std::string message = error.kind == AskFlowKind::Ai ? ai::ai_error_text(error.ai)
                                                      : std::string(ask_flow_kind_id(error.kind));
  return structured(std::move(message), ask_error_json(error));
}

AskFlowError confirmed_chat_failure(ai::AiError error) {
  if (error.kind == ai::AiErrorKind::Http) {
    if (error.status == 413) return AskFlowError::of(AskFlowKind::ContextLimit);
    if (error.status == 400 || error.status == 422) {
      // Lowered so that "CONTEXT LIMIT" matches the lower-case words below. "context" needs a
      // second word beside it, so "bad context" falls through and stays an AI error.
      const std::string lower = ascii_lowered(error.detail);
      const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
      if (has("context") && (has("length") || has("limit") || has("window") || has("exceed")))
        return AskFlowError::of(AskFlowKind::ContextLimit);
    }
  }
  if (error.kind == ai::AiErrorKind::Parse && error.detail == ai::kCutOffText)
    return AskFlowError::of(AskFlowKind::OutputLimit);
  return AskFlowError::wrap(std::move(error));
}

std::expected<ai::AiClient, AskFlowError> confirmed_target_client(
    const AiSources& sources, const ai::DocumentTarget& target) {
  const TargetInForce in_force = sources.target_in_force(target.model);
  const ai::DocumentTarget& e = in_force.expected;
  // Compared member by member in a fixed order; the first difference decides.
  const bool same = e.web_search == target.web_search && e.provider == target.provider &&
                    e.host == target.host && e.base == target.base && e.route == target.route &&
                    e.model == target.model && e.text_bytes == target.text_bytes &&
                    e.question_bytes == target.question_bytes;
  if (!same) return std::unexpected(AskFlowError::of(AskFlowKind::TargetChanged));
  // The client comes from the same TargetInForce as the target just compared; a second
  // target_in_force call could already answer for a changed configuration.
  auto client = in_force.client();
  if (!client) return std::unexpected(AskFlowError::wrap(std::move(client.error())));
  return std::move(*client);
}

std::expected<ai::ChatReply, AskFlowError> confirmed_chat_complete(const AiSources& sources,
                                                                   const FlowRequest& request) {
  auto client = confirmed_target_client(sources, request.target);
  if (!client) return std::unexpected(std::move(client.error()));
  auto reply = ai::chat_complete(*client, request.target.model, request.messages, {},
                                 request.token_limit, request.temperature, false, CancelToken{});
  if (!reply) return std::unexpected(confirmed_chat_failure(std::move(reply.error())));
  return std::move(*reply);
}

std::string trimmed_request(std::string_view text) { return std::string(trim_white_space(text)); }

std::size_t char_count(std::string_view text) {
  std::size_t n = 0, pos = 0;
  // The loop relies on utf8_next moving pos forward. A three-byte character such as 請 adds 1 to n,
  // not 3.
  while (pos < text.size()) {
    utf8_next(text, pos);
    ++n;
  }
  return n;
}

}  // namespace tw::app::ai_features
