#pragma once
// The resolution of a plan: every step is tested against the panels' folders and against the
// effects of the steps before it (a simulated tree of created and removed paths over the real
// file system) and gets a status, a message for the user and the paths it would touch. It only
// reads the file system, never changes it, and never fails as a whole: each problem is reported
// in its own step and the next step is resolved all the same.

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "core/plans/plan.h"

namespace tw::plans {

// The working state of one resolution.
struct PlanResolveState {
  const PlanContext& context;
  bool fold_case = false;
  // The current path of every item id; first the listing's paths.
  std::unordered_map<std::string, std::string> current;
  // Compare keys of the paths earlier steps create and remove.
  std::unordered_set<std::string> created;
  std::unordered_set<std::string> removed;

  PlanResolveState(const PlanContext& ctx, bool fold);
  void mark_created(std::string_view path);
  void mark_removed(std::string_view path);
};

// Resolves the ops in order; `fold_case` as `plan_folds_case` answers for the context.
std::vector<PlanStep> resolve_plan_ops(const PlanContext& context, std::span<const PlanOp> ops);
std::vector<PlanStep> resolve_plan_ops(const PlanContext& context, std::span<const PlanOp> ops,
                                       bool fold_case);

// The destination folder named by a side and a folder text below its root, or the refusal.
Result<std::string> plan_check_target_name(const PlanContext& context, std::string_view side,
                                           std::string_view dir);

struct ItemAt {
  std::string path;
  bool is_dir = false;
};
// The item's current path in the simulated tree, or the refusal (unknown id, gone).
Result<ItemAt> plan_item_path(const PlanResolveState& state, std::string_view id);

// Whether the path exists in the simulated tree: created by an earlier step; else not when it
// or a folder above it was removed by one; else as the file system says.
bool plan_has_path(const PlanResolveState& state, std::string_view path);

// Marks the path and its missing ancestors below `root` created.
void plan_add_parent_dirs(PlanResolveState& state, std::string_view path, std::string_view root);

// Moves every id whose path is `old_path` or lies below it to the same place under `new_path`.
void plan_rebase_paths(std::unordered_map<std::string, std::string>& current,
                       std::string_view old_path, std::string_view new_path, bool fold_case);

}  // namespace tw::plans
