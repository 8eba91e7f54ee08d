/*
 * Turns a list of plan ops into steps by acting them out on a simulated tree. One Resolver takes
 * the ops in order; a handler checks the item and destination its op names, fills the step and
 * only then marks paths created or removed, so a refused op leaves the tree as it was for the next
 * one. plan_has_path lays those marks over the real file system, and current follows the items to
 * their new paths after a rename or move. Marks and lookups go through path_compare_key and must
 * use the same fold_case.
 */
#include "core/plans/resolve.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "core/fs/backend.h"
#include "core/transfer/context.h"
#include "core/vpath/names.h"
#include "core/vpath/unicase.h"
#include "platform/fs.h"

namespace tw::plans {

namespace {

constexpr std::string_view kUnknownSideText = "未知的面板「{}」";
constexpr std::string_view kDotDotText = "目的地不能使用 ..";
constexpr std::string_view kBadFolderNameText = "資料夾名稱「{}」:{}";
constexpr std::string_view kNoItemText = "找不到項目 {}";
constexpr std::string_view kSourceGoneText = "來源已不存在(可能已被前面的步驟移走)";
constexpr std::string_view kFolderExistsText = "資料夾已存在";
constexpr std::string_view kNoParentText = "沒有上層資料夾";
constexpr std::string_view kNameTakenText = fs::kExistsText;
constexpr std::string_view kSameNameText = "名稱沒變";
constexpr std::string_view kToRecycleBinText = "移到資源回收筒";
constexpr std::string_view kNothingToZipText = "沒有要壓縮的項目";
constexpr std::string_view kZipTakenText = "已有同名壓縮檔";
constexpr std::string_view kOnlyZipText = "只能解壓縮 .zip 檔";
constexpr std::string_view kIntoItselfText = "資料夾不能放進自己裡面";
constexpr std::string_view kAlreadyThereText = "已經在那裡了";
constexpr std::string_view kCopySamePlaceText = "同一個位置無法複製";
constexpr std::string_view kDestinationTakenText = "目的地已有同名項目";

// The pattern is a run-time value here, hence fmt::runtime; it must hold a single placeholder,
// since a second one would make fmt throw. kBadFolderNameText has two and is formatted directly.
std::string fill(std::string_view pattern, std::string_view value) {
  return fmt::format(fmt::runtime(pattern), value);
}

// True for a file name with text before its last dot and "zip" after it, in any letter case.
bool has_zip_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // The name .zip has its last dot at 0 and is turned down, while Old.ZIP leaves ZIP, which lowers
  // to zip.
  if (dot == std::string_view::npos || dot == 0) return false;
  return vpath::unicode_lower(name.substr(dot + 1)) == "zip";
}

// The step's outcome for a refusal.
void refuse(PlanStep& step, PlanStepStatus status, std::string message) {
  step.status = status;
  step.message = std::move(message);
}

// Holds the simulated tree for one run. Its state carries over from step to step, so a resolver
// serves a single plan and the ops must come in the order they would be carried out.
class Resolver {
 public:
  Resolver(const PlanContext& context, bool fold) : state_(context, fold), ctx_(context) {}

  PlanStep resolve(const PlanOp& op, std::size_t index) {
    PlanStep step;
    step.index = index;
    step.op = op.op;
    switch (op.op) {
      case PlanOpKind::Mkdir:
        mkdir(op, step);
        break;
      case PlanOpKind::Rename:
        rename(op, step);
        break;
      case PlanOpKind::Delete:
        remove(op, step);
        break;
      case PlanOpKind::Zip:
        zip(op, step);
        break;
      case PlanOpKind::Unzip:
        unzip(op, step);
        break;
      case PlanOpKind::Move:
      case PlanOpKind::Copy:
        transfer(op, step, op.op == PlanOpKind::Move);
        break;
    }
    // Set after the handlers, whatever their outcome, so a refused step carries its size as well.
    step.bytes = bytes_of(op);
    return step;
  }

 private:
  std::string display(std::string_view path) const {
    return plan_display_path(ctx_.left_root, ctx_.right_root, path, state_.fold_case);
  }
  std::string key(std::string_view path) const { return path_compare_key(path, state_.fold_case); }

  std::uint64_t size_of(const std::string& id) const {
    auto it = ctx_.items.find(id);
    return it == ctx_.items.end() ? 0 : it->second.size;
  }
  std::uint64_t bytes_of(const PlanOp& op) const {
    switch (op.op) {
      case PlanOpKind::Mkdir:
        return 0;
      case PlanOpKind::Zip: {
        std::uint64_t sum = 0;
        for (const auto& id : op.ids) sum += size_of(id);
        return sum;
      }
      default:
        return size_of(op.id);
    }
  }

  // Looks the op's item up and fills the step's source side; false (step refused) when it
  // cannot be found.
  std::optional<ItemAt> item(const std::string& id, PlanStep& step) {
    auto at = plan_item_path(state_, id);
    if (!at) {
      refuse(step, PlanStepStatus::Missing, std::move(at.error().message));
      return std::nullopt;
    }
    step.from = display(at->path);
    step.source = at->path;
    step.is_dir = at->is_dir;
    return std::move(*at);
  }

  void mkdir(const PlanOp& op, PlanStep& step) {
    step.is_dir = true;
    auto folder = plan_check_target_name(ctx_, op.to, op.dir);
    if (!folder) return refuse(step, PlanStepStatus::Invalid, std::move(folder.error().message));
    // Cannot be empty: plan_check_target_name has just accepted the same side.
    const std::string root = *plan_side_path(ctx_, op.to);
    step.to = display(*folder);
    step.destination = *folder;
    // The destination is already filled in, so a no-op still shows which folder it meant. The
    // panel root counts as existing without asking the tree.
    if (key(*folder) == key(root) || plan_has_path(state_, *folder))
      return refuse(step, PlanStepStatus::Noop, std::string(kFolderExistsText));
    plan_add_parent_dirs(state_, *folder, root);
  }

  void rename(const PlanOp& op, PlanStep& step) {
    auto at = item(op.id, step);
    if (!at) return;
    // A missing name is treated as empty and left to the name check. The copy is needed because
    // value_or returns a temporary that the trimmed view points into.
    const std::string name(trim_white_space(op.name.value_or("")));
    if (auto refusal = vpath::check_file_name(name))
      return refuse(step, PlanStepStatus::Invalid, std::string(*refusal));
    if (transfer::path_names(at->path).empty())
      return refuse(step, PlanStepStatus::Invalid, std::string(kNoParentText));
    const std::string renamed = transfer::join_path(transfer::parent_path(at->path), name);
    step.to = display(renamed);
    step.destination = renamed;
    // With folding, report.txt to Report.txt keeps one key. Asking plan_has_path then would find
    // the item itself and refuse the rename, so that check runs only when the keys differ.
    if (key(renamed) != key(at->path)) {
      if (plan_has_path(state_, renamed))
        return refuse(step, PlanStepStatus::Exists, std::string(kNameTakenText));
      state_.mark_removed(at->path);
      state_.mark_created(renamed);
      plan_rebase_paths(state_.current, at->path, renamed, state_.fold_case);
    } else if (transfer::same_path(renamed, at->path)) {
      refuse(step, PlanStepStatus::Noop, std::string(kSameNameText));
    }
    // Otherwise only the letter case changes: the item keeps its key, the tree stays as it is.
  }

  void remove(const PlanOp& op, PlanStep& step) {
    auto at = item(op.id, step);
    if (!at) return;
    step.message = kToRecycleBinText;
    // The id still maps to this path in current; the mark is what makes later lookups of it, or of
    // items inside the folder, come back as gone.
    state_.mark_removed(at->path);
  }

  void zip(const PlanOp& op, PlanStep& step) {
    if (op.ids.empty())
      return refuse(step, PlanStepStatus::Invalid, std::string(kNothingToZipText));
    for (const auto& id : op.ids) {
      auto at = plan_item_path(state_, id);
      if (!at)
        return refuse(step, PlanStepStatus::Missing, fmt::format("{}: {}", id, at.error().message));
      step.sources.push_back(std::move(at->path));
    }
    // Written only once all ids are found, so a zip refused for a missing id has no from, though
    // it keeps the sources found before that id.
    step.from = fmt::format("{} 個項目", op.ids.size());
    auto folder = plan_check_target_name(ctx_, op.to, op.dir);
    if (!folder) return refuse(step, PlanStepStatus::Invalid, std::move(folder.error().message));
    std::string name(trim_white_space(op.name.value_or("")));
    // The suffix goes on before the check, so the complete name is what gets checked: bundle
    // becomes bundle.zip, B.ZIP stays.
    if (!vpath::unicode_lower(name).ends_with(".zip")) name += ".zip";
    if (auto refusal = vpath::check_file_name(name))
      return refuse(step, PlanStepStatus::Invalid, std::string(*refusal));
    const std::string archive = transfer::join_path(*folder, name);
    step.to = display(archive);
    step.destination = archive;
    if (plan_has_path(state_, archive))
      return refuse(step, PlanStepStatus::Exists, std::string(kZipTakenText));
    plan_add_parent_dirs(state_, *folder, *plan_side_path(ctx_, op.to));
    state_.mark_created(archive);
  }

  void unzip(const PlanOp& op, PlanStep& step) {
    auto at = item(op.id, step);
    if (!at) return;
    if (at->is_dir || !has_zip_extension(transfer::last_name(at->path)))
      return refuse(step, PlanStepStatus::Invalid, std::string(kOnlyZipText));
    auto folder = plan_check_target_name(ctx_, op.to, op.dir);
    if (!folder) return refuse(step, PlanStepStatus::Invalid, std::move(folder.error().message));
    step.to = display(*folder);
    step.destination = *folder;
    // Only the folder is marked, not what the archive would put in it. An existing folder is
    // accepted as the destination.
    plan_add_parent_dirs(state_, *folder, *plan_side_path(ctx_, op.to));
  }

  void transfer(const PlanOp& op, PlanStep& step, bool move) {
    auto at = item(op.id, step);
    if (!at) return;
    auto folder = plan_check_target_name(ctx_, op.to, op.dir);
    if (!folder) return refuse(step, PlanStepStatus::Invalid, std::move(folder.error().message));
    std::string name(op.name ? trim_white_space(*op.name) : std::string_view());
    // Unlike in a rename, a blank name is allowed here: the item keeps its current one, which an
    // earlier rename may have changed.
    if (name.empty()) name = transfer::last_name(at->path);
    if (auto refusal = vpath::check_file_name(name))
      return refuse(step, PlanStepStatus::Invalid, std::string(*refusal));
    const std::string destination = transfer::join_path(*folder, name);
    step.to = display(destination);
    step.destination = destination;
    // A path is within itself, so a folder sent to where it already lies is refused here and never
    // reaches the same-place test below.
    if (at->is_dir && plan_path_within(at->path, destination, state_.fold_case))
      return refuse(step, PlanStepStatus::Invalid, std::string(kIntoItselfText));
    // Must come before the tree lookup, which would find the item itself and report a taken name
    // for a move that changes nothing.
    if (key(destination) == key(at->path))
      return move ? refuse(step, PlanStepStatus::Noop, std::string(kAlreadyThereText))
                  : refuse(step, PlanStepStatus::Exists, std::string(kCopySamePlaceText));
    if (plan_has_path(state_, destination))
      return refuse(step, PlanStepStatus::Exists, std::string(kDestinationTakenText));
    plan_add_parent_dirs(state_, *folder, *plan_side_path(ctx_, op.to));
    state_.mark_created(destination);
    // A copy leaves the id at its original, so later steps with that id still act on the source.
    if (move) {
      state_.mark_removed(at->path);
      plan_rebase_paths(state_.current, at->path, destination, state_.fold_case);
    }
  }

  PlanResolveState state_;
  const PlanContext& ctx_;
};

}  // namespace

PlanResolveState::PlanResolveState(const PlanContext& ctx, bool fold)
    : context(ctx), fold_case(fold) {
  current.reserve(ctx.items.size());
  for (const auto& [id, item] : ctx.items) current.emplace(id, item.path);
}

void PlanResolveState::mark_created(std::string_view path) {
  std::string key = path_compare_key(path, fold_case);
  // Taking the key out of the other set keeps the two disjoint, so the latest step decides about a
  // path.
  removed.erase(key);
  created.insert(std::move(key));
}

void PlanResolveState::mark_removed(std::string_view path) {
  std::string key = path_compare_key(path, fold_case);
  created.erase(key);
  removed.insert(std::move(key));
}

std::vector<PlanStep> resolve_plan_ops(const PlanContext& context, std::span<const PlanOp> ops) {
  return resolve_plan_ops(context, ops, plan_folds_case(context));
}

std::vector<PlanStep> resolve_plan_ops(const PlanContext& context, std::span<const PlanOp> ops,
                                       bool fold_case) {
  Resolver resolver(context, fold_case);
  std::vector<PlanStep> steps;
  steps.reserve(ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) steps.push_back(resolver.resolve(ops[i], i));
  return steps;
}

Result<std::string> plan_check_target_name(const PlanContext& context, std::string_view side,
                                           std::string_view dir) {
  auto root = plan_side_path(context, side);
  if (!root) return fail(fill(kUnknownSideText, side));
  std::string folder = *root;
  std::size_t start = 0;
  // Runs one past the end so that the last part is handled too. The text x//y/./ splits into x, an
  // empty part, y, a dot and an empty part, giving x/y below the root. A leading slash adds only
  // an empty part, so the result stays below the root.
  for (std::size_t i = 0; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/' && dir[i] != '\\') continue;
    const std::string_view part = dir.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail(std::string(kDotDotText));
    if (auto refusal = vpath::check_file_name(part))
      return fail(fmt::format(fmt::runtime(kBadFolderNameText), part, *refusal));
    folder = transfer::join_path(folder, part);
  }
  return folder;
}

Result<ItemAt> plan_item_path(const PlanResolveState& state, std::string_view id) {
  auto item = state.context.items.find(std::string(id));
  if (item == state.context.items.end()) return fail(fill(kNoItemText, id));
  auto current = state.current.find(std::string(id));
  const std::string& path = current == state.current.end() ? item->second.path : current->second;
  if (!plan_has_path(state, path)) return fail(std::string(kSourceGoneText));
  // Returns a copy of the path, so the caller can rebase current while still using the old path.
  return ItemAt{path, item->second.is_dir};
}

bool plan_has_path(const PlanResolveState& state, std::string_view path) {
  const std::string key = path_compare_key(path, state.fold_case);
  if (state.created.contains(key)) return true;
  if (state.removed.contains(key)) return false;
  // What lay inside a folder that an earlier step removed is gone with it.
  for (std::size_t cut = key.rfind('/'); cut != std::string::npos && cut > 0;
       cut = key.rfind('/', cut - 1)) {
    // For /l/docs/inner.txt this tries /l/docs, then /l. The first marked folder ends the walk,
    // and after a created one the file system gives the answer.
    const std::string above = key.substr(0, cut);
    if (state.created.contains(above)) break;
    if (state.removed.contains(above)) return false;
  }
  // A link counts as itself, even when it leads nowhere.
  return platform::stat_path(path, false).has_value();
}

void plan_add_parent_dirs(PlanResolveState& state, std::string_view path, std::string_view root) {
  const std::string root_key = path_compare_key(root, state.fold_case);
  std::string at(path);
  // From /r/p/q with root /r this visits /r/p/q, then /r/p, and stops at /r without marking it.
  while (plan_path_within(root, at, state.fold_case) &&
         path_compare_key(at, state.fold_case) != root_key) {
    if (!plan_has_path(state, at)) state.mark_created(at);
    std::string up = transfer::parent_path(at);
    // The top of the file system can be its own parent; without this the loop would not end.
    if (up == at) break;
    at = std::move(up);
  }
}

void plan_rebase_paths(std::unordered_map<std::string, std::string>& current,
                       std::string_view old_path, std::string_view new_path, bool fold_case) {
  const std::string old_key = path_compare_key(old_path, fold_case);
  // Visits every id, since several can lie at or below the moved path. With docs moved to d2,
  // docs/inner.txt becomes d2/inner.txt.
  for (auto& [id, path] : current) {
    if (path_compare_key(path, fold_case) == old_key) {
      path = new_path;
    } else if (plan_path_within(old_path, path, fold_case)) {
      path = transfer::join_path(new_path, plan_path_rest(old_path, path));
    }
  }
}

}  // namespace tw::plans
