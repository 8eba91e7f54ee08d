#include "core/plans/executor.h"

#include <fmt/format.h>

#include "core/fs/local_backend.h"
#include "core/fs/location.h"
#include "core/fs/safe_file.h"
#include "core/plans/resolve.h"
#include "core/transfer/conflict.h"
#include "core/transfer/copy_engine.h"
#include "core/transfer/delete_engine.h"
#include "core/transfer/move_engine.h"
#include "core/transfer/small_ops.h"
#include "platform/fs.h"
#include "platform/this_process.h"

namespace tw::plans {

namespace {

using journal::Action;
namespace act = journal::act;
using transfer::join_path;
using transfer::last_name;
using transfer::parent_path;

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += "; ";
    out += t;
  }
  return out;
}

class Executor {
 public:
  Executor(const PlanContext& context, bool fold, const PlanSink& sink)
      : fold_(fold), sink_(sink), local_(fs::make_local_backend()) {
    // The roots as the kernel reaches them, for the containment check of every destination.
    for (const auto& root : {context.left_root, context.right_root})
      if (auto real = platform::resolve_path(root, true)) real_roots_.push_back(std::move(*real));
  }

  Result<std::vector<Action>> run(const PlanStep& step) {
    switch (step.op) {
      case PlanOpKind::Mkdir:
        return mkdir(step);
      case PlanOpKind::Rename:
        return rename(step);
      case PlanOpKind::Move:
        return move(step);
      case PlanOpKind::Copy:
        return copy(step);
      case PlanOpKind::Delete:
        return remove(step);
      case PlanOpKind::Zip:
      case PlanOpKind::Unzip:
        return archive(step);
    }
    return fail("未知的操作");
  }

 private:
  transfer::RunOptions run_options(transfer::Policy policy) const {
    transfer::RunOptions o;
    o.policy = policy;
    o.progress.cancel = sink_.cancel;
    o.measure_speed = false;
    return o;
  }

  // Refuses a destination whose folder, links on the way followed, lies outside both roots: a
  // folder text of the plan may name a link inside a panel that leads elsewhere.
  Result<void> inside_panels(std::string_view folder) const {
    auto real = platform::resolve_path(folder, true);
    if (!real) return fail(std::move(real.error().message));
    for (const auto& root : real_roots_)
      if (transfer::path_is_within(root, *real)) return {};
    return fail(std::string(kOutsidePanelsText));
  }

  // Creates the destination's folder with its missing parents; the undo of the outermost new
  // folder comes first in the step's actions.
  Result<void> make_parent(const std::string& destination, std::vector<Action>& actions) {
    const std::string parent = parent_path(destination);
    TW_TRY(inside_panels(parent));
    auto outer = first_missing_ancestor(parent);
    TW_TRY(platform::create_dir_all(parent));
    if (outer) actions.push_back({act::Mkdir{*outer}});
    return {};
  }

  static Result<std::string> source_of(const PlanStep& step) {
    if (!step.source) return fail(std::string(kNoSourceText));
    return *step.source;
  }
  static Result<std::string> destination_of(const PlanStep& step) {
    if (!step.destination) return fail(std::string(kNoDestinationText));
    if (transfer::path_names(*step.destination).empty())
      return fail(std::string(kNoDestinationFolderText));
    return *step.destination;
  }

  Result<std::vector<Action>> mkdir(const PlanStep& step) {
    if (!step.destination) return fail(std::string(kNoPathText));
    const std::string& folder = *step.destination;
    TW_TRY(inside_panels(folder));
    auto outer = first_missing_ancestor(folder);
    TW_TRY(platform::create_dir_all(folder));
    std::vector<Action> actions;
    if (outer) actions.push_back({act::Mkdir{*outer}});
    return actions;
  }

  Result<std::vector<Action>> rename(const PlanStep& step) {
    const std::string source = TW_TRY(source_of(step));
    const std::string destination = TW_TRY(destination_of(step));
    TW_TRY(inside_panels(parent_path(destination)));
    if (path_compare_key(source, fold_) != path_compare_key(destination, fold_)) {
      TW_TRY(fs::move_file_no_replace(source, destination));
    } else {
      TW_TRY(rename_letter_case(source, destination));
    }
    return std::vector<Action>{{act::Rename{{{source, destination}}}}};
  }

  // A rename that changes only letter case goes through a temporary name, which a file system
  // that folds case needs. Where the two names are different items (a file system that keeps
  // case), the other item is never touched: the rename is refused before anything moves.
  Result<void> rename_letter_case(const std::string& source, const std::string& destination) {
    auto src = platform::stat_path(source, false);
    if (!src) return fail(std::move(src.error().message));
    if (auto dst = platform::stat_path(destination, false)) {
      const auto a = platform::stamp_of(*src), b = platform::stamp_of(*dst);
      if (a.dev != b.dev || a.ino != b.ino) return fail(std::string(transfer::kNameTakenText));
    }
    const std::string temp = join_path(parent_path(source), plan_temp_name());
    TW_TRY(fs::move_file_no_replace(source, temp));
    if (auto done = fs::move_file_no_replace(temp, destination); !done) {
      // Put the item back under its old name rather than leave it under the temporary one.
      (void)fs::move_file_no_replace(temp, source);
      return fail(std::move(done.error()));
    }
    return {};
  }

  Result<std::vector<Action>> move(const PlanStep& step) {
    const std::string source = TW_TRY(source_of(step));
    const std::string destination = TW_TRY(destination_of(step));
    std::vector<Action> actions;
    TW_TRY(make_parent(destination, actions));
    if (!fs::move_file_no_replace(source, destination)) {
      // Another file system, or a name taken meanwhile: the move engine copies and removes, and
      // gives a taken name a free one.
      const std::string one[] = {source};
      auto report = transfer::move_items(local_, one, local_, parent_path(destination),
                                         run_options(transfer::Policy::Rename));
      if (!report.errors.empty()) return fail(joined(report.errors));
      if (report.pairs.empty()) return fail(std::string(kMoveFailedText));
      const std::string& moved = report.pairs.front().second;
      if (!transfer::same_path(moved, destination))
        TW_TRY(fs::move_file_no_replace(moved, destination));
    }
    actions.push_back({act::Move{{{source, destination}}}});
    return actions;
  }

  Result<std::vector<Action>> copy(const PlanStep& step) {
    const std::string source = TW_TRY(source_of(step));
    const std::string destination = TW_TRY(destination_of(step));
    std::vector<Action> actions;
    TW_TRY(make_parent(destination, actions));
    const std::string parent = parent_path(destination);
    const std::string one[] = {source};
    if (last_name(source) == last_name(destination)) {
      auto report =
          transfer::copy_items(local_, one, local_, parent, run_options(transfer::Policy::Rename));
      if (!report.errors.empty()) return fail(joined(report.errors));
      if (report.pairs.empty()) return fail(std::string(kCopyFailedText));
      std::vector<std::string> created;
      for (const auto& pair : report.pairs) created.push_back(pair.second);
      actions.push_back({act::Copy{std::move(created)}});
      return actions;
    }
    // Under another name: copied whole into a staging folder beside the target, then renamed
    // into place, so the target name never shows a half-made copy.
    const std::string staging = join_path(parent, plan_staging_name());
    TW_TRY(platform::create_dir_all(staging));
    auto report = transfer::copy_items(local_, one, local_, staging,
                                       run_options(transfer::Policy::Overwrite));
    if (report.pairs.empty() || !report.errors.empty()) {
      (void)platform::remove_tree(staging);
      if (!report.errors.empty()) return fail(joined(report.errors));
      return fail(std::string(kCopyFailedText));
    }
    // A failed rename leaves the staging folder with the complete copy in it.
    TW_TRY(fs::move_file_no_replace(report.pairs.front().second, destination));
    (void)platform::remove_tree(staging);
    actions.push_back({act::Copy{{destination}}});
    return actions;
  }

  Result<std::vector<Action>> remove(const PlanStep& step) {
    const std::string source = TW_TRY(source_of(step));
    transfer::DeleteOptions options;
    options.progress.cancel = sink_.cancel;
    const std::string one[] = {source};
    auto report = transfer::delete_items(local_, one, false, std::move(options));
    if (!report.errors.empty()) return fail(joined(report.errors));
    if (!report.too_long.empty()) return fail(std::string(kRecycleRefusedText));
    if (report.pairs.empty()) return fail(std::string(kCopyFailedText));
    return std::vector<Action>{{act::Trash{{source}}}};
  }

  // Zip files are written and read by the archive module, which is not part of this build; the
  // step is refused before anything is created.
  Result<std::vector<Action>> archive(const PlanStep& step) {
    if (step.op == PlanOpKind::Unzip) TW_TRY(source_of(step));
    TW_TRY(destination_of(step));
    return fail(std::string(fs::kArchiveNotBuiltText));
  }

  bool fold_;
  const PlanSink& sink_;
  fs::FileBackendPtr local_;
  std::vector<std::string> real_roots_;
};

std::string label_of(const PlanStep& step) {
  if (step.from) return *step.from;
  if (step.to) return *step.to;
  return {};
}

}  // namespace

std::string plan_staging_name() { return fmt::format(".tw-stage-{}", platform::process_id()); }
std::string plan_temp_name() { return fmt::format(".tw-plan-{}", platform::process_id()); }

std::optional<std::string> first_missing_ancestor(std::string_view path) {
  std::optional<std::string> outer;
  std::string at(path);
  while (!platform::stat_path(at, true)) {
    outer = at;
    std::string up = parent_path(at);
    if (up == at || up == ".") break;
    at = std::move(up);
  }
  return outer;
}

PlanOutcome apply_plan_steps(const PlanContext& context, std::span<const PlanOp> ops,
                             OnExists on_exists, const PlanSink& sink) {
  const bool fold = plan_folds_case(context);
  return apply_resolved_steps(context, resolve_plan_ops(context, ops, fold), fold, on_exists, sink);
}

PlanOutcome apply_resolved_steps(const PlanContext& context, std::vector<PlanStep> steps,
                                 bool fold_case, OnExists on_exists, const PlanSink& sink) {
  PlanOutcome outcome;
  if (steps.empty()) return outcome;
  Executor executor(context, fold_case, sink);
  auto local = fs::make_local_backend();
  auto report = [&](std::size_t n, std::string label) {
    if (sink.report) sink.report(PlanProgress{n, steps.size(), std::move(label)});
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (sink.cancel.cancelled()) break;
    PlanStep& step = steps[i];
    const std::string label = label_of(step);
    report(i + 1, label);
    Result<std::vector<Action>> done = fail(step.message);
    switch (step.status) {
      case PlanStepStatus::Noop:
        ++outcome.skipped;
        continue;
      case PlanStepStatus::Exists:
        if (on_exists == OnExists::Skip) {
          ++outcome.skipped;
          continue;
        }
        if (step.destination && step.op != PlanOpKind::Unzip)
          if (auto free = transfer::create_unique_named(*local, *step.destination, sink.cancel))
            step.destination = std::move(*free);
        done = executor.run(step);
        break;
      case PlanStepStatus::Ok:
        done = executor.run(step);
        break;
      case PlanStepStatus::Missing:
      case PlanStepStatus::Invalid:
        break;
    }
    if (done) {
      ++outcome.done;
      for (auto& action : *done) outcome.undo.push_back(std::move(action));
    } else {
      outcome.errors.push_back(fmt::format("{}: {}", label, done.error().message));
    }
  }
  report(steps.size(), {});
  return outcome;
}

}  // namespace tw::plans
