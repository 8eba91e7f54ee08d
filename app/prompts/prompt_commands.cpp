#include "app/prompts/prompt_commands.h"

#include "app/prompts/prompts.h"
#include "app/state/managed.h"

namespace tw::app {

namespace {

Result<std::shared_ptr<PromptBroker>> broker_of(const Call& call) {
  if (!call.context) return fail("no application context");
  return prompt_broker(call.context->states, call.context->host);
}

Result<shell::Reply> prompt_answer(Call& call) {
  auto args = call.args();
  const auto id = TW_TRY(args.get<std::string>("id"));
  const auto answer = TW_TRY(args.get_optional<std::string>("answer"));
  auto broker = TW_TRY(broker_of(call));
  TW_TRY(broker->answer(call.window, id, answer ? json(*answer) : json(nullptr)));
  return json(nullptr);
}

// "once" and "save" as they came; anything else rejects the key.
std::string_view decision_of(std::string_view text) {
  return text == "once" || text == "save" ? text : "reject";
}

Result<shell::Reply> hostkey_answer(Call& call) {
  auto args = call.args();
  const auto id = TW_TRY(args.get<std::string>("id"));
  const auto fingerprint = TW_TRY(args.get<std::string>("fingerprint"));
  const auto decision = args.get<std::string>("decision");
  if (!decision) return fail(decision.error());
  auto broker = TW_TRY(broker_of(call));
  TW_TRY(broker->answer(call.window, id, json{{"decision", decision_of(*decision)}}, fingerprint));
  return json(nullptr);
}

}  // namespace

std::vector<CommandRow> prompt_command_rows() {
  constexpr auto kI = HandlerKind::Immediate;
  return {{"prompt_answer", kI, prompt_answer}, {"hostkey_answer", kI, hostkey_answer}};
}

}  // namespace tw::app
