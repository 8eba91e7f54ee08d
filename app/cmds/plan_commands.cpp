/*
 * Reads plan operations, pane records and the choice for existing targets from JSON, and serves
 * two commands over the plan held in the program's state. One resolves operations into steps and
 * answers them; the other resolves them on its own snapshot, checks the steps against the settings
 * folders, applies them, then writes the operation log and the undo journal. Both refuse when no
 * plan is held or when the caller names another plan's id. These checks come before the first step
 * is applied, so a refused request applies none.
 */
#include "app/cmds/plan_commands.h"

#include <fmt/format.h>

#include "app/cmds/job_guards.h"
#include "app/cmds/transfer_jobs.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "contract/plan_commands.h"
#include "core/journal/journal.h"
#include "core/oplog/oplog.h"
#include "core/plans/resolve.h"

namespace tw::app {

using plans::OnExists;
using plans::PlanOp;
using plans::PlanOpKind;

// The `op` tag is read first and decides which other fields are read.
// {"op":"rename","id":"a","name":"b"} fills `id` and `name` and leaves the remaining members at
// their defaults; the first field that fails to read ends the whole read with its error.
Result<PlanOp> ArgValue<PlanOp>::read(const json& value) {
  auto r = TW_TRY(RecordReader::open(value, "internally tagged enum PlanOp"));
  const auto name = TW_TRY(r.field<std::string>("op"));
  // The names listed in the error text below are written by hand, so they have to be kept in step
  // with what plan_op_kind accepts.
  auto kind = plans::plan_op_kind(name);
  if (!kind)
    return fail(fmt::format(
        "unknown variant `{}`, expected one of `mkdir`, `rename`, `move`, `copy`, `delete`, "
        "`zip`, `unzip`",
        name));
  PlanOp op;
  op.op = *kind;
  switch (op.op) {
    case PlanOpKind::Mkdir:
      op.to = TW_TRY(r.field<std::string>("to"));
      op.dir = TW_TRY(r.field<std::string>("dir"));
      break;
    case PlanOpKind::Rename:
      op.id = TW_TRY(r.field<std::string>("id"));
      op.name = TW_TRY(r.field<std::string>("name"));
      break;
    case PlanOpKind::Move:
    case PlanOpKind::Copy:
      op.id = TW_TRY(r.field<std::string>("id"));
      op.to = TW_TRY(r.field<std::string>("to"));
      op.dir = TW_TRY(r.field<std::string>("dir"));
      // Optional for a move or copy, while rename and zip require a name.
      op.name = TW_TRY(r.optional_field<std::string>("name"));
      break;
    case PlanOpKind::Delete:
      op.id = TW_TRY(r.field<std::string>("id"));
      break;
    case PlanOpKind::Zip:
      op.ids = TW_TRY(r.field<std::vector<std::string>>("ids"));
      op.to = TW_TRY(r.field<std::string>("to"));
      op.dir = TW_TRY(r.field<std::string>("dir"));
      op.name = TW_TRY(r.field<std::string>("name"));
      break;
    case PlanOpKind::Unzip:
      op.id = TW_TRY(r.field<std::string>("id"));
      op.to = TW_TRY(r.field<std::string>("to"));
      op.dir = TW_TRY(r.field<std::string>("dir"));
      break;
  }
  return op;
}

// Accepts two forms of the same record: ["/tmp", ["a"]] reads like {"path": "/tmp", "selected":
// ["a"]}.
Result<plans::PaneIn> ArgValue<plans::PaneIn>::read(const json& value) {
  constexpr std::string_view kWhat = "struct PaneIn";
  plans::PaneIn pane;
  if (value.is_array()) {
    // Array elements are told apart by position alone, so a shorter or longer array is refused.
    if (value.size() != 2)
      return fail(
          fmt::format("invalid length {}, expected {} with 2 elements", value.size(), kWhat));
    pane.path = TW_TRY(ArgValue<std::string>::read(value[0]));
    pane.selected = TW_TRY(ArgValue<std::vector<std::string>>::read(value[1]));
    return pane;
  }
  auto r = TW_TRY(RecordReader::open(value, kWhat));
  pane.path = TW_TRY(r.field<std::string>("path"));
  pane.selected = TW_TRY(r.field<std::vector<std::string>>("selected"));
  return pane;
}

// The match is exact, case included: "Skip" is an error, not OnExists::Skip.
Result<OnExists> ArgValue<OnExists>::read(const json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  if (text == "skip") return OnExists::Skip;
  if (text == "rename") return OnExists::Rename;
  return fail("unknown variant, expected one of `skip`, `rename`");
}

// The journal label for a plan applied without one; 3 gives "AI 計畫(3 個步驟)".
std::string plan_default_label(std::uint64_t done) {
  return fmt::format("AI 計畫({} 個步驟)", done);
}

namespace {

Result<std::shared_ptr<AppState>> app_state(const Call& call) {
  if (!call.context) return fail("no application context");
  return call.context->states.get<AppState>();
}

// A page that names its plan gets an answer only from that plan: the ids of an earlier plan
// would point at the items of the newer one.
bool other_plan(const plans::PlanContext& context, std::optional<std::uint64_t> plan_id) {
  // Without an id the current plan is accepted whichever it is. With id 3 given and plan 4 held
  // this is true, and the caller refuses.
  return plan_id && *plan_id != context.id;
}

Result<std::vector<plans::PlanStep>> plan_resolve(Call& call, const cmd::PlanResolve::Args& args) {
  auto state = TW_TRY(app_state(call));
  // The result has two layers: the outer one is empty when no plan is held, and the inner one
  // carries the steps or the refusal from the lambda. The plan is used in place here, not copied
  // as in plan_apply.
  auto steps = state->plan.with_current(
      [&](const plans::PlanContext& context) -> Result<std::vector<plans::PlanStep>> {
        if (other_plan(context, args.plan_id)) return fail(std::string(plans::kPlanReplacedText));
        return plans::resolve_plan_ops(context, args.ops);
      });
  if (!steps) return fail(std::string(plans::kNoPlanText));
  return std::move(*steps);
}

// The program's settings folders are never the source or the target of a plan's step. The steps'
// paths are read as places here, where the plan is taken.
std::optional<std::string_view> guard_settings_folders(const std::vector<plans::PlanStep>& steps) {
  // A step may carry a single source, a list of sources and a destination; those present are
  // checked, and the first refusal ends the search.
  for (const auto& step : steps) {
    if (step.source)
      if (auto refusal = refuse_settings_item(fs::Place::parse(*step.source))) return refusal;
    for (const auto& source : step.sources)
      if (auto refusal = refuse_settings_item(fs::Place::parse(source))) return refusal;
    if (step.destination)
      if (auto refusal = refuse_settings_destination(fs::Place::parse(*step.destination)))
        return refusal;
  }
  return std::nullopt;
}

// Undo actions other than copies and new folders mean the plan moved, renamed or deleted
// something.
bool destructive(const std::vector<journal::Action>& undo) {
  // An empty list gives false, as do copies and new folders alone; one action of another kind is
  // enough for true.
  for (const auto& action : undo)
    if (!std::holds_alternative<journal::act::Copy>(action.kind) &&
        !std::holds_alternative<journal::act::Mkdir>(action.kind))
      return true;
  return false;
}

Result<plans::PlanOutcome> plan_apply(Call& call, const cmd::PlanApply::Args& args) {
  const auto& ops = args.ops;
  const auto on_exists = args.on_exists;
  const auto& label = args.label;
  auto state = TW_TRY(app_state(call));
  // The plan is copied: a plan made meanwhile replaces the slot without touching this run.
  const auto context = state->plan.snapshot();
  if (!context) return fail(std::string(plans::kNoPlanText));
  if (other_plan(*context, args.plan_id)) return fail(std::string(plans::kPlanReplacedText));
  // Worked out once and passed to both resolving and applying, so the two follow the same rule on
  // letter case.
  const bool fold = plans::plan_folds_case(*context);
  auto steps = plans::resolve_plan_ops(*context, ops, fold);
  // The guard needs the resolved steps, and it has to run before they are moved into the apply
  // call.
  if (auto refusal = guard_settings_folders(steps)) return fail(std::string(*refusal));
  // Fetched before anything is applied: an error here leaves no step done, whereas later it would
  // leave applied steps without a journal entry.
  auto env = TW_TRY(job_env(call));

  // The page waits for the answer: no progress, no cancel.
  auto outcome =
      plans::apply_resolved_steps(*context, std::move(steps), fold, on_exists, plans::PlanSink{});

  // One error is enough for Partial, even when no step succeeded.
  if (env.log)
    env.log->send("apply-plan",
                  outcome.errors.empty() ? oplog::Outcome::Ok : oplog::Outcome::Partial,
                  destructive(outcome.undo), std::nullopt, outcome.done);
  // The whole plan goes in as one Batch entry, and a plan with nothing to undo adds none.
  // `outcome.undo` is copied rather than moved because `outcome` is still the answer. The append's
  // result is dropped, since the steps have already been applied.
  if (!outcome.undo.empty())
    (void)journal::journal_append(env.data_dir, label ? *label : plan_default_label(outcome.done),
                                  journal::Action{journal::act::Batch{outcome.undo}},
                                  env.log.get());
  return outcome;
}

}  // namespace

std::vector<CommandRow> plan_command_rows() {
  return {
      typed_row<cmd::PlanResolve>(plan_resolve),
      typed_row<cmd::PlanApply>(plan_apply),
  };
}

}  // namespace tw::app
