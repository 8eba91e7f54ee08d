#pragma once
// The plan executor: carries out an approved plan on the local file system step by step and
// answers the undo actions of the steps that succeeded, for one journal record (a batch) that
// takes the whole plan back. A plan is not all-or-nothing: a failed step is listed and the next
// step still runs; only a cancel stops the plan, keeping what is done. No step ever overwrites
// anything: an existing target is skipped or gets a free name, moves and renames never replace,
// and a copy that must land under a new name is built in a staging folder and renamed into place
// only when complete.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "core/journal/record.h"
#include "core/plans/plan.h"

namespace tw::plans {

// What a step whose target exists does: left out, or done under a free "name (n).ext".
enum class OnExists : std::uint8_t { Skip, Rename };

struct PlanProgress {
  std::size_t step = 0;  // from 1; the closing update has step == steps and no label
  std::size_t steps = 0;
  std::string label;
};

struct PlanSink {
  std::function<void(const PlanProgress&)> report;  // may be empty
  CancelToken cancel;
};

struct PlanOutcome {
  std::vector<std::string> errors;  // "{label}: {text}" per failed step, in step order
  std::uint64_t done = 0;
  std::uint64_t skipped = 0;
  std::vector<journal::Action> undo;  // in the order the steps produced them
};

// The page's form: {done, skipped, errors}; the undo actions stay in the back end.
inline auto record_fields(const PlanOutcome*) {
  return record<PlanOutcome>("PlanOutcome", field("done", &PlanOutcome::done),
                             field("skipped", &PlanOutcome::skipped),
                             field("errors", &PlanOutcome::errors));
}

// Failure texts of a step.
inline constexpr std::string_view kNoSourceText = "缺少來源";
inline constexpr std::string_view kNoDestinationText = "缺少目的";
inline constexpr std::string_view kNoPathText = "缺少路徑";
inline constexpr std::string_view kNoDestinationFolderText = "沒有目的資料夾";
inline constexpr std::string_view kMoveFailedText = "移動失敗";
inline constexpr std::string_view kCopyFailedText = "複製失敗";
inline constexpr std::string_view kRecycleRefusedText = "無法放入資源回收筒";
// A destination that, once links on its way are followed, lies outside both panels' folders.
inline constexpr std::string_view kOutsidePanelsText = "目的地不在兩個面板的資料夾內";

// Resolves `ops` against `context` and carries the steps out in order. Synchronous; runs on a
// blocking-pool thread.
PlanOutcome apply_plan_steps(const PlanContext& context, std::span<const PlanOp> ops,
                             OnExists on_exists, const PlanSink& sink);
// The same for steps already resolved (with the fold flag they were resolved with).
PlanOutcome apply_resolved_steps(const PlanContext& context, std::vector<PlanStep> steps,
                                 bool fold_case, OnExists on_exists, const PlanSink& sink);

// The outermost folder that creating `path` with all its missing parents would make: walking up
// from the path, the last one that does not exist (links followed) before the first that does;
// none when the path itself exists.
std::optional<std::string> first_missing_ancestor(std::string_view path);

// The names of the staging folder and of the temporary name of a letter-case rename, made in
// the destination's folder; the process id keeps two programs' plans apart.
std::string plan_staging_name();
std::string plan_temp_name();

}  // namespace tw::plans
