#include "app/cmds/job_control.h"

#include "app/state/app_state.h"
#include "app/state/managed.h"

namespace tw::app {

namespace {

Result<JobRegistry*> registry(const Call& call) {
  if (!call.context) return fail("no application context");
  auto state = TW_TRY(call.context->states.get<AppState>());
  return &state->jobs;
}

Result<shell::Reply> job_ready(Call& call) {
  const auto id = TW_TRY(call.args().get<JobId>("id"));
  TW_TRY(registry(call))->ready(id);
  return json(nullptr);
}

Result<shell::Reply> cancel_job(Call& call) {
  const auto id = TW_TRY(call.args().get<JobId>("id"));
  TW_TRY(registry(call))->cancel(id);
  return json(nullptr);
}

Result<shell::Reply> job_answer(Call& call) {
  auto args = call.args();
  const auto id = TW_TRY(args.get<JobId>("id"));
  auto answer = TW_TRY(args.get<ConflictAnswer>("answer"));
  TW_TRY(registry(call))->answer(id, answer.value());
  return json(nullptr);
}

}  // namespace

std::vector<CommandRow> job_control_command_rows() {
  constexpr auto kI = HandlerKind::Immediate;
  return {{"job_ready", kI, job_ready}, {"cancel_job", kI, cancel_job}, {"job_answer", kI, job_answer}};
}

}  // namespace tw::app
