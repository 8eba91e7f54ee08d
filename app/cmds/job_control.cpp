#include "app/cmds/job_control.h"

#include <array>
#include <string_view>

#include "app/state/app_state.h"
#include "app/state/managed.h"

namespace tw::app {

namespace {

// In their declared order: the page and the engines agree on these texts exactly.
constexpr std::array<std::string_view, 8> kAnswerKinds = {
    "overwrite", "skip", "overwriteAll", "skipAll", "overwriteOlder", "renameTo", "autoRename",
    "cancel"};

constexpr std::string_view kAnswerKindsText =
    "unknown variant, expected one of `overwrite`, `skip`, `overwriteAll`, `skipAll`, "
    "`overwriteOlder`, `renameTo`, `autoRename`, `cancel`";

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
  TW_TRY(registry(call))->answer(id, std::move(answer.value));
  return json(nullptr);
}

}  // namespace

Result<ConflictAnswer> ArgValue<ConflictAnswer>::read(const json& value) {
  auto record = TW_TRY(RecordReader::open(value, "internally tagged enum Answer"));
  const auto kind = TW_TRY(record.field<std::string>("kind"));
  bool known = false;
  for (auto k : kAnswerKinds) known = known || k == kind;
  if (!known) return fail(std::string(kAnswerKindsText));
  json out = {{"kind", kind}};
  if (kind == "renameTo") out["name"] = TW_TRY(record.field<std::string>("name"));
  return ConflictAnswer{std::move(out)};
}

std::vector<CommandRow> job_control_command_rows() {
  constexpr auto kI = HandlerKind::Immediate;
  return {{"job_ready", kI, job_ready}, {"cancel_job", kI, cancel_job}, {"job_answer", kI, job_answer}};
}

}  // namespace tw::app
