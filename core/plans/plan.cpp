/*
 * Provides the shared operations on plan values: names and JSON for steps, path comparison and
 * display, and the slot for the current plan. Path containment is decided on the keys from
 * path_compare_key, while plan_path_rest cuts the original path by names and relies on containment
 * having been checked first, as plan_display_path does. PlanSlot numbers and stores a plan under
 * its mutex and hands out copies.
 */
#include "core/plans/plan.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "core/transfer/context.h"
#include "core/vpath/unicase.h"
#include "platform/fs.h"

namespace tw::plans {

// The enum value is the index, so the kinds and kPlanOpNames must keep the same order.
std::string_view plan_op_name(PlanOpKind kind) { return kPlanOpNames[static_cast<int>(kind)]; }

// The match is exact: "move" is found, "Move" is not.
std::optional<PlanOpKind> plan_op_kind(std::string_view name) {
  for (std::size_t i = 0; i < kPlanOpNames.size(); ++i)
    if (kPlanOpNames[i] == name) return static_cast<PlanOpKind>(i);
  return std::nullopt;
}

std::string_view plan_status_name(PlanStepStatus status) {
  // Must stay in the order of PlanStepStatus, whose value is the index.
  static constexpr std::array<std::string_view, 5> kNames = {"ok", "noop", "exists", "missing",
                                                             "invalid"};
  return kNames[static_cast<int>(status)];
}

ojson plan_step_to_json(const PlanStep& step) { return record_json(step); }

std::optional<std::string> plan_side_path(const PlanContext& context, std::string_view side) {
  // " left " becomes "LEFT". Only ASCII letters are raised.
  std::string upper(trim_white_space(side));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "L" || upper == "LEFT") return context.left_root;
  if (upper == "R" || upper == "RIGHT") return context.right_root;
  return std::nullopt;
}

std::string path_compare_key(std::string_view path, bool fold_case) {
  std::string key = utf8_lossy(path);
  if (fold_case) key = vpath::unicode_lower(key);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

bool plan_path_within(std::string_view base, std::string_view path, bool fold_case) {
  const std::string b = path_compare_key(base, fold_case);
  const std::string p = path_compare_key(path, fold_case);
  // The '/' after the base keeps "/a/bc" out of "/a/b". The root "/" has an empty key, so for it
  // the test falls on the first character of the path, and "/a" lies within.
  return p == b || (p.size() > b.size() && p.starts_with(b) && p[b.size()] == '/');
}

std::string plan_path_rest(std::string_view base, std::string_view path) {
  // For base "/a/b" and path "/a/b/c/d" two names are skipped and "c/d" remains; the base itself
  // leaves an empty text.
  const auto skip = transfer::path_names(base).size();
  const auto names = transfer::path_names(path);
  std::string rest;
  for (std::size_t i = skip; i < names.size(); ++i) {
    if (!rest.empty()) rest.push_back('/');
    rest.append(names[i]);
  }
  return rest;
}

std::string plan_display_path(std::string_view left_root, std::string_view right_root,
                              std::string_view path, bool fold_case) {
  // With left "/a" and right "/a/b", the path "/a/b/c" is shown as "[左] b/c": the left root wins
  // even where the right one is nearer.
  for (auto [root, label] : {std::pair{left_root, "左"}, std::pair{right_root, "右"}}) {
    if (!plan_path_within(root, path, fold_case)) continue;
    const std::string rest = plan_path_rest(root, path);
    return fmt::format("[{}] {}", label, rest.empty() ? std::string("/") : rest);
  }
  return std::string(path);
}

bool plan_folds_case(const PlanContext& context) {
  // One folding side is enough to compare the whole plan without letter case, since its steps can
  // cross between the panels.
  return platform::names_fold_case(context.left_root) ||
         platform::names_fold_case(context.right_root);
}

void to_json(ojson& out, const PlanOp& op) {
  out = ojson::object();
  out["op"] = std::string(plan_op_name(op.op));
  const auto name = [&] { return op.name ? ojson(*op.name) : ojson(nullptr); };
  // Fields the kind does not use are left out even when the step has them set.
  switch (op.op) {
    case PlanOpKind::Mkdir:
      out["to"] = op.to;
      out["dir"] = op.dir;
      break;
    case PlanOpKind::Rename:
      out["id"] = op.id;
      out["name"] = name();
      break;
    case PlanOpKind::Move:
    case PlanOpKind::Copy:
      out["id"] = op.id;
      out["to"] = op.to;
      out["dir"] = op.dir;
      out["name"] = name();
      break;
    case PlanOpKind::Delete:
      out["id"] = op.id;
      break;
    case PlanOpKind::Zip:
      out["ids"] = op.ids;
      out["to"] = op.to;
      out["dir"] = op.dir;
      out["name"] = name();
      break;
    case PlanOpKind::Unzip:
      out["id"] = op.id;
      out["to"] = op.to;
      out["dir"] = op.dir;
      break;
  }
}

std::uint64_t PlanSlot::replace(PlanContext context) {
  std::lock_guard lock(mu_);
  // Replaces any number the caller set. Numbers start at 1, so 0 never belongs to a stored plan.
  context.id = ++last_id_;
  current_ = std::move(context);
  return last_id_;
}

std::optional<PlanContext> PlanSlot::snapshot() const {
  std::lock_guard lock(mu_);
  // The copy includes the whole item map, so a later replace does not change what the caller
  // holds.
  return current_;
}

}  // namespace tw::plans
