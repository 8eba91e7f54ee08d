/*
 * Passes the page's start, cancel and answer messages on to the job registry kept in the managed
 * AppState, looking it up anew for each message and answering null once it is reached.
 */
#include "app/cmds/job_control.h"

#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "contract/job_control.h"

namespace tw::app {

namespace {

// The pointer is borrowed: AppState keeps the registry, so use it within the call and do not store
// it.
Result<JobRegistry*> registry(const Call& call) {
  if (!call.context) return fail("no application context");
  auto state = TW_TRY(call.context->states.get<AppState>());
  return &state->jobs;
}

Result<std::nullptr_t> job_ready(Call& call, const cmd::JobReady::Args& args) {
  TW_TRY(registry(call))->ready(args.id);
  return nullptr;
}

Result<std::nullptr_t> cancel_job(Call& call, const cmd::CancelJob::Args& args) {
  TW_TRY(registry(call))->cancel(args.id);
  return nullptr;
}

Result<std::nullptr_t> job_answer(Call& call, const cmd::JobAnswer::Args& args) {
  // The answer is a tagged record: read again as one, with the argument reader's texts.
  auto answer = TW_TRY(call.args().get<ConflictAnswer>("answer"));
  TW_TRY(registry(call))->answer(args.id, answer.value());
  return nullptr;
}

}  // namespace

std::vector<CommandRow> job_control_command_rows() {
  return {
      typed_row<cmd::JobReady>(job_ready),
      typed_row<cmd::CancelJob>(cancel_job),
      typed_row<cmd::JobAnswer>(job_answer),
  };
}

}  // namespace tw::app
