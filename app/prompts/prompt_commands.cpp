/*
 * Passes the page's answers on to the prompt broker. Both commands answer in the name of the
 * calling window, so a page can settle only questions put to that window; the host-key command
 * adds the fingerprint and a decision narrowed to three words.
 */
#include "app/prompts/prompt_commands.h"

#include "app/prompts/prompts.h"
#include "app/state/managed.h"
#include "contract/prompts.h"

namespace tw::app {

namespace {

Result<std::shared_ptr<PromptBroker>> broker_of(const Call& call) {
  if (!call.context) return fail("no application context");
  return prompt_broker(call.context->states, call.context->host);
}

Result<std::nullptr_t> prompt_answer(Call& call, const cmd::PromptAnswer::Args& args) {
  auto broker = TW_TRY(broker_of(call));
  // An absent answer becomes JSON null, which the broker takes as a dismissal.
  TW_TRY(broker->answer(call.window, args.id, args.answer ? json(*args.answer) : json(nullptr)));
  return nullptr;
}

// "once" and "save" as they came; anything else rejects the key.
std::string_view decision_of(std::string_view text) {
  // The match is exact: "yes" and "Save" both give "reject".
  return text == "once" || text == "save" ? text : "reject";
}

Result<std::nullptr_t> hostkey_answer(Call& call, const cmd::HostkeyAnswer::Args& args) {
  auto broker = TW_TRY(broker_of(call));
  TW_TRY(broker->answer(call.window, args.id,
                        record_json<json>(HostKeyVerdict{std::string(decision_of(args.decision))}),
                        args.fingerprint));
  return nullptr;
}

}  // namespace

std::vector<CommandRow> prompt_command_rows() {
  return {
      typed_row<cmd::PromptAnswer>(prompt_answer),
      typed_row<cmd::HostkeyAnswer>(hostkey_answer),
  };
}

}  // namespace tw::app
