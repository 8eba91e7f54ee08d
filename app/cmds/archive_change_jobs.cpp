#include "app/cmds/archive_change_jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/cmds/archive_job_hooks.h"
#include "app/cmds/job_guards.h"
#include "app/cmds/result_keys.h"
#include "base/utf8.h"
#include "contract/archive_change_jobs.h"
#include "core/archive/modify.h"
#include "core/fs/local_backend.h"
#include "core/journal/journal.h"
#include "core/transfer/delete_engine.h"
#include "core/undo/archive_backup.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

std::string trim_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  const auto first = text.find_first_not_of('/');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of('/');
  return text.substr(first, last - first + 1);
}

// The last name of an archive path as the labels show it.
std::string archive_name(std::string_view archive) { return label_name(archive); }

}  // namespace

std::optional<ArchiveLocation> split_archive_path(const fs::Place& place) {
  fs::Location at = place.where;
  if (at.archive_depth == 0) return std::nullopt;
  if (at.kind == fs::LocationKind::Archive && !at.remote)
    return ArchiveLocation{std::move(at.text), trim_slashes(at.inner)};
  // A text that means an archive the change cannot write (on a server, inside another archive's
  // chain that does not parse, or not a path of this computer): the whole text names it, so the
  // change refuses it by that name.
  return ArchiveLocation{std::move(at.text), {}};
}

Result<ArchiveLocation> archive_member_split(const fs::Place& place) {
  if (place.on_server()) return fail(std::string(kRemoteRefusalText));
  auto at = split_archive_path(place);
  if (!at) return fail(std::string(kNotInArchiveText));
  return std::move(*at);
}

std::string archive_delete_label(std::string_view archive, std::uint64_t removed) {
  return fmt::format("從 {} 刪除 {} 個項目", archive_name(archive), removed);
}

std::string archive_add_label(std::uint64_t count, std::string_view archive, bool moved) {
  if (moved) return fmt::format("移動 {} 個項目到 {}", count, archive_name(archive));
  return fmt::format("加入 {} 個項目到 {}", count, archive_name(archive));
}

std::string archive_rename_label(std::string_view archive, std::string_view old_name,
                                 std::string_view new_name) {
  return fmt::format("在 {} 內重新命名 {} → {}", archive_name(archive), utf8_lossy(old_name),
                     utf8_lossy(new_name));
}

std::string archive_mkdir_label(std::string_view archive, std::string_view name) {
  return fmt::format("在 {} 內新增資料夾 {}", archive_name(archive), utf8_lossy(name));
}

namespace {

// --- the change and its record ---------------------------------------------------------------

// The page's form of the engine's report; the object's keys stand in byte order.
json change_result(const archive::ArchiveEditReport& report) { return record_json<json>(report); }

// Records `actions` under `label` (several as one batch), puts the record's id into `result` and
// prunes the backups folder. No action: nothing is recorded or pruned.
void record_archive_change(const JobEnv& env, const std::string& label,
                           std::vector<journal::Action> actions, json& result) {
  if (actions.empty()) return;
  journal::Action action = actions.size() == 1
                               ? std::move(actions.front())
                               : journal::Action{journal::act::Batch{std::move(actions)}};
  const auto id = journal::journal_append(env.data_dir, label, std::move(action), env.log.get());
  record_into(result, AddedResultKeys{.journal_id = id});
  undo::prune_journal_archive_backups(env.data_dir);
}

// The undo action of a change: only a change that kept a backup and stamped the new archive can
// be put back.
std::optional<journal::Action> archive_undo_action(std::string_view archive,
                                                   const archive::ArchiveEditReport& report) {
  if (!report.backup || !report.version) return std::nullopt;
  return journal::Action{
      journal::act::ArchiveRewrite{std::string(archive), *report.backup, *report.version}};
}

struct Change {
  std::string archive;
  archive::ArchiveChangeRequest request;
  // Add jobs only: the questions about existing members go to the page.
  bool ask = false;
};

Result<archive::ArchiveEditReport> modify(JobContext& ctx, const JobEnv& env, const Change& c) {
  archive::WriteHooks hooks = archive_job_hooks(ctx);
  return archive::archive_modify(c.archive, c.request, undo::archive_backups_dir(env.data_dir),
                                 hooks, c.ask ? &ctx.asker() : nullptr);
}

// Delete and edit jobs: the change, its record under `label` (made from the report).
template <class Label>
Result<json> change_work(JobContext& ctx, const JobEnv& env, const Change& c, Label label) {
  const auto report = TW_TRY(modify(ctx, env, c));
  json result = change_result(report);
  if (!report.backup) return result;
  std::vector<journal::Action> actions;
  if (auto undo = archive_undo_action(c.archive, report)) actions.push_back(std::move(*undo));
  record_archive_change(env, label(report), std::move(actions), result);
  return result;
}

struct PutArgs {
  Change change;
  std::vector<std::string> sources;
  bool move = false;
  // A filter was given: a move deletes the files the change reports as added, not the job's list.
  bool take_list = false;
};

Result<json> put_work(JobContext& ctx, const JobEnv& env, const PutArgs& a) {
  const auto report = TW_TRY(modify(ctx, env, a.change));
  json result = change_result(report);
  if (!report.backup) return result;
  std::vector<journal::Action> actions;
  if (auto undo = archive_undo_action(a.change.archive, report))
    actions.push_back(std::move(*undo));
  const std::uint64_t count = report.added + report.replaced;
  bool moved = false;
  if (a.move && (!report.errors.empty() || report.skipped > 0)) {
    AddedResultKeys kept{.warnings = {std::string(kSourcesKeptText)}};
    kept.warnings.insert(kept.warnings.end(), report.errors.begin(), report.errors.end());
    record_into(result, kept);
  } else if (a.move) {
    // The sources go to the recycle bin, so the undo can bring them back.
    const auto& doomed = a.take_list ? report.sources : a.sources;
    transfer::DeleteOptions options;
    options.progress = job_progress_sink(ctx);
    const auto deleted =
        transfer::delete_items(fs::make_local_backend(), doomed, false, std::move(options));
    std::vector<std::string> paths;
    for (const auto& pair : deleted.pairs) paths.push_back(pair.first);
    if (!paths.empty()) actions.push_back({journal::act::Trash{std::move(paths)}});
    record_into(result, AddedResultKeys{.errors = deleted.errors});
    moved = true;
  }
  record_archive_change(env, archive_add_label(count, a.change.archive, moved),
                        std::move(actions), result);
  return result;
}

}  // namespace

JobWork archive_delete_work(const JobEnv& env, const std::vector<fs::Place>& targets) {
  std::optional<std::string> archive;
  for (const auto& target : targets) {
    const fs::Location& where = target.where;
    if (where.remote) return failing_work(std::string(kRemoteRefusalText), true);
    if (where.archive_depth == 0) return failing_work(std::string(kNotInArchiveText), true);
    // An archive in a form that names nothing here meets the answer of every archive below.
    if (where.kind != fs::LocationKind::Archive) continue;
    // Paths on this system compare exactly, letter case included.
    if (archive && *archive != where.text)
      return failing_work(std::string(kTwoArchivesText), true);
    archive = where.text;
    if (auto refusal = refuse_settings_item(fs::Place::parse(target.archive_file())))
      return failing_work(std::string(*refusal), true);
  }
  std::vector<std::string> names;
  std::string file;
  for (const auto& target : targets) {
    auto at = split_archive_path(target);
    if (!at) return failing_work(std::string(kNotInArchiveText), true);
    file = std::move(at->archive);
    names.push_back(std::move(at->inner));
  }
  Change change{file, archive::DeleteRequest{std::move(names)}, false};
  return JobWork(
      [env, change = std::move(change)](JobContext& ctx) {
        return change_work(ctx, env, change, [&](const archive::ArchiveEditReport& r) {
          return archive_delete_label(change.archive, r.removed);
        });
      },
      true);
}

JobWork archive_put_work(const JobEnv& env, const TransferRequest& r, bool move,
                         bool destructive) {
  for (const auto& source : r.sources)
    if (source.on_server()) return failing_work(std::string(kRemoteIntoArchiveText), destructive);
  for (const auto& source : r.sources)
    if (split_archive_path(source)) return failing_work(std::string(kArchiveToArchiveText), destructive);
  auto at = archive_member_split(r.dest);
  if (!at) return failing_work(std::move(at.error().message), destructive);
  // The archive file is written like any file of a destination folder.
  const fs::Place file = fs::Place::parse(at->archive);
  std::optional<std::string_view> refusal =
      move ? guard_settings_folder_pair(r.sources, &file) : refuse_settings_destination(file);
  if (refusal) return failing_work(std::string(*refusal), destructive);
  std::vector<std::string> sources = fs::normal_texts(r.sources);
  PutArgs a{{at->archive, archive::AddRequest{r.sources, at->inner, r.filter, r.policy}, true},
            sources,
            move,
            r.filter.has_value()};
  return JobWork([env, a = std::move(a)](JobContext& ctx) { return put_work(ctx, env, a); },
                 destructive);
}

Result<std::vector<std::string>> archive_put_conflicts(std::span<const fs::Place> sources,
                                                       const fs::Place& dest) {
  const auto at = TW_TRY(archive_member_split(dest));
  const std::vector<std::string> normal = fs::normal_texts(sources);
  return archive::archive_copy_conflicts(at.archive, normal, at.inner, CancelToken());
}

namespace {

// --- run_archive_edit ------------------------------------------------------------------------

Result<JobWork> archive_edit_job(Call& call, const cmd::RunArchiveEdit::Args& args) {
  const auto& path = args.path;
  const auto& op = args.op;
  const auto& name = args.name;
  auto env = TW_TRY(job_env(call));
  auto at = archive_member_split(path);
  if (!at) return failing_work(std::move(at.error().message), false);
  if (auto refusal = refuse_settings_item(fs::Place::parse(at->archive)))
    return failing_work(std::string(*refusal), false);
  Change change{at->archive, {}, false};
  std::string label;
  if (op == "rename") {
    const auto slash = at->inner.rfind('/');
    const std::string old_name =
        slash == std::string::npos ? at->inner : at->inner.substr(slash + 1);
    label = archive_rename_label(at->archive, old_name, name);
    change.request = archive::RenameRequest{at->inner, name};
  } else if (op == "mkdir") {
    std::string folder = name;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    label = archive_mkdir_label(at->archive, name);
    change.request = archive::MkdirRequest{
        at->inner.empty() ? folder : at->inner + "/" + folder};
  } else {
    return failing_work(std::string(kUnknownArchiveOpText), false);
  }
  return JobWork([env, change = std::move(change), label](JobContext& ctx) {
    return change_work(ctx, env, change, [&](const archive::ArchiveEditReport&) { return label; });
  });
}

}  // namespace

std::vector<CommandRow> archive_change_command_rows() {
  return {typed_job_row<cmd::RunArchiveEdit>("archive-edit", archive_edit_job)};
}

}  // namespace tw::app
