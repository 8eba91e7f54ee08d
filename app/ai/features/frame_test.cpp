/*
 * Checks the two ends of a failed AI command: the JSON body the page receives for an error value,
 * and the flow kind a provider's failure is mapped to. Both tests run a table of cases, and
 * neither needs a provider, since the errors are built by hand.
 */
#include "app/ai/features/frame.h"

#include <gtest/gtest.h>

#include "shell/core/command.h"

namespace tw::app::ai_features {
namespace {

using ai::AiError;
using ai::AiErrorKind;

// The page reads the error objects with their keys in a fixed order: kind first.
TEST(FeatureErrors, ReachThePageAsObjectsWithKindFirst) {
  const struct {
    Error error;
    std::string body;
  } cases[] = {
      {ai_error_value(AiError::http(503, "busy")), R"({"kind":"http","detail":[503,"busy"]})"},
      {ai_error_value(AiError::parse("請先描述要找什麼")),
       R"({"kind":"parse","detail":"請先描述要找什麼"})"},
      {ai_error_value(AiError::plain(AiErrorKind::RateLimited)), R"({"kind":"rateLimited"})"},
      {flow_error_value(AskFlowError::of(AskFlowKind::SnapshotChanged)),
       R"({"kind":"snapshotChanged"})"},
      {flow_error_value(AskFlowError::of(AskFlowKind::TargetChanged)),
       R"({"kind":"targetChanged"})"},
      {flow_error_value(AskFlowError::wrap(AiError::plain(AiErrorKind::RateLimited))),
       R"({"kind":"ai","detail":{"kind":"rateLimited"}})"},
      {flow_error_value(AskFlowError::wrap(AiError::http(500, "x"))),
       R"({"kind":"ai","detail":{"kind":"http","detail":[500,"x"]}})"},
  };
  for (const auto& c : cases) {
    // Wrapped as a failed Result and taken through to_wire so that the body is compared as text;
    // comparing parsed objects would not notice a changed key order.
    const auto wire = shell::to_wire(Result<shell::Reply>(std::unexpected(c.error)));
    EXPECT_EQ(wire.status, 400);
    EXPECT_EQ(wire.body, c.body);
  }
}

TEST(ConfirmedChatFailure, MapsTooLongAndCutOffAnswers) {
  // Carries an empty AI error. AskFlowError's equality compares that member too, so a mapped
  // failure has to drop the provider's text to match.
  const auto context = AskFlowError::of(AskFlowKind::ContextLimit);
  const struct {
    AiError error;
    AskFlowError want;
  } cases[] = {
      {AiError::http(400, "This model's maximum Context length is 8192"), context},
      {AiError::http(422, "context window exceeded"), context},
      {AiError::http(400, "CONTEXT LIMIT"), context},
      {AiError::http(400, "context too big, exceed"), context},
      // "context" alone, or the words without "context", stay what they were.
      {AiError::http(400, "bad context"), AskFlowError::wrap(AiError::http(400, "bad context"))},
      {AiError::http(400, "length limit"), AskFlowError::wrap(AiError::http(400, "length limit"))},
      // Only 400 and 422 are read for the words; 413 is too long whatever it says.
      {AiError::http(500, "context length"),
       AskFlowError::wrap(AiError::http(500, "context length"))},
      {AiError::http(413, "nginx"), context},
      {AiError::parse(std::string(ai::kCutOffText)), AskFlowError::of(AskFlowKind::OutputLimit)},
      {AiError::parse("AI 沒有給出診斷說明"),
       AskFlowError::wrap(AiError::parse("AI 沒有給出診斷說明"))},
      {AiError::network("refused"), AskFlowError::wrap(AiError::network("refused"))},
  };
  // For the wrapped cases the same equality demands that the AI error comes through unchanged, not
  // just that the kind is Ai.
  for (const auto& c : cases) EXPECT_EQ(confirmed_chat_failure(c.error), c.want) << c.error.detail;
}

}  // namespace
}  // namespace tw::app::ai_features
