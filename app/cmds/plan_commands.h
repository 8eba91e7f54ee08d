#pragma once
// The plan commands: `plan_resolve` previews a list of plan steps against the current plan, and
// `plan_apply` carries them out and leaves one undo record for the whole plan. The current plan
// lives in `AppState`; the planner that fills it is part of the AI commands.

#include <vector>

#include "app/dispatch/call.h"
#include "core/plans/executor.h"
#include "core/plans/listing.h"
#include "core/plans/plan.h"

namespace tw::app {

template <>
struct ArgValue<plans::PlanOp> {
  static Result<plans::PlanOp> read(const json& value);
};

// A panel as the planner's arguments give it: an object {path, selected} (other keys ignored) or
// the array [path, selected].
template <>
struct ArgValue<plans::PaneIn> {
  static Result<plans::PaneIn> read(const json& value);
};

template <>
struct ArgValue<plans::OnExists> {
  static Result<plans::OnExists> read(const json& value);
};

// The label of the undo record when the page gave none.
std::string plan_default_label(std::uint64_t done);

std::vector<CommandRow> plan_command_rows();

}  // namespace tw::app
