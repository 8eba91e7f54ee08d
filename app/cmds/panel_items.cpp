/*
 * Runs the panels' single-item commands: reading entries, renaming, making folders and finding
 * name conflicts. A changing command first checks the settings folders, then resolves the place
 * and acts through the items code, and last writes its log line and undo record. The settings
 * check happens twice, on the place as requested and on the path given by the backend. Log and
 * undo go through one optional shared state, so commands still work when it is not registered.
 */
#include "app/cmds/panel_items.h"

#include <fmt/format.h>

#include "app/cmds/archive_change_jobs.h"
#include "app/cmds/listing_results.h"
#include "app/cmds/panel_guard.h"
#include "app/cmds/panel_records.h"
#include "app/state/managed.h"
#include "contract/panel_items.h"
#include "core/items/items.h"
#include "core/listing/entry.h"
#include "core/vpath/names.h"
#include "core/vpath/vpath.h"

namespace tw::app {

// Null when no ItemRecords is registered, so callers must check. The pointer is borrowed: the
// local handle is gone on return, and the registered state has to keep the object alive.
ItemRecords* item_records(const Call& call) {
  auto records = call.context->states.get<ItemRecords>();
  return records ? records->get() : nullptr;
}

namespace {

OperationOutcome outcome_of(bool ok) {
  return ok ? OperationOutcome::Ok : OperationOutcome::Failed;
}

void note(const Call& call, OperationNote entry) {
  if (auto* records = item_records(call)) records->note_operation(entry);
}

// A failed append never changes the command's answer.
void journal(const Call& call, std::string_view label, const ojson& action) {
  if (auto* records = item_records(call)) (void)records->journal_append(label, action);
}

ojson mkdir_action(const std::string& path) { return record_json(MkdirUndo{path}); }

// The settings folders are folders of this machine: only paths on the local file system are
// guarded.
bool guarded(const fs::FileBackend& backend) { return backend.capabilities().is_local_fs; }

Result<std::vector<vpath::Entry>> stat_entries(Call& call, const cmd::StatEntries::Args& args) {
  // Exactly kMaxStatPaths paths are still accepted; one more refuses the whole request before a
  // context is made.
  if (args.paths.size() > items::kMaxStatPaths)
    return fail(std::string(items::kTooManyPathsText));
  fs::OpContext ctx = op_context(call);
  return items::stat_entries_body(args.paths, ctx);
}

// The settings folders are never renamed, made or taken as a new name.
Result<void> settings_guard(const fs::FileBackend& backend, std::string_view real) {
  // Handed to the rename and folder functions as a callback, so it can judge the path they arrive
  // at. The refused kind lets the caller tell this answer from a failed attempt, which is logged.
  if (guarded(backend) && overlaps_settings_folder(real))
    return fail(std::string(kSettingsFolderText), std::string(items::kRefusedKind));
  return {};
}

Result<std::string> rename_one(Call& call, const cmd::RenameOne::Args& args) {
  const fs::Place& path = args.path;
  const std::string& new_name = args.new_name;
  // The name is checked before anything is resolved, so a bad one costs no file access and leaves
  // no log line.
  if (auto refusal = vpath::check_file_name(new_name)) return fail(std::string(*refusal));
  if (auto refusal = refuse_settings_folder(path)) return fail(std::string(*refusal));

  fs::OpContext ctx = op_context(call);
  auto renamed = items::rename_item_vpath(path, new_name, ctx, settings_guard);
  // Refusals changed nothing and leave no log line.
  if (!renamed && renamed.error().is(items::kRefusedKind))
    return fail(std::move(renamed.error().message));
  // Written before the error return below, so failed renames are logged as well as successful
  // ones.
  note(call, {"rename", outcome_of(renamed.has_value()), true, {}});
  if (!renamed) return fail(std::move(renamed.error().message));
  // Undo records hold local paths: changes elsewhere have none.
  if (renamed->local_fs)
    journal(call, fmt::format("重新命名 {} → {}", *items::last_component(path.normal), new_name),
            record_json(RenameUndo{{{renamed->from, renamed->to}}}));
  return std::move(renamed->path_text);
}

Result<std::nullptr_t> make_dir(Call& call, const cmd::MakeDir::Args& args) {
  const fs::Place& path = args.path;
  if (auto refusal = refuse_settings_folder(path)) return fail(std::string(*refusal));

  fs::OpContext ctx = op_context(call);
  auto made = items::make_folder_vpath(path, ctx, settings_guard);
  if (!made && made.error().is(items::kRefusedKind)) return fail(std::move(made.error().message));
  note(call, {"mkdir", outcome_of(made.has_value()), false, {}});
  if (!made) return fail(std::move(made.error().message));
  // Only local folders get an undo record. It holds the path reported in `made->top`, not the
  // requested one; the label falls back to the full path when there is no last component.
  if (made->local_fs) {
    const std::string& folder = path.normal;
    journal(call, fmt::format("新增資料夾 {}", items::last_component(folder).value_or(folder)),
            mkdir_action(made->top));
  }
  return nullptr;
}

Result<FoldersMade> make_dirs(Call& call, const cmd::MakeDirs::Args& args) {
  const fs::Place& base = args.base;
  const std::vector<std::string>& names = args.names;
  // Only the inside of a guarded folder is refused, because the base itself is not changed: new
  // folders beside the data folder are allowed.
  if (auto refusal = refuse_inside_settings_folder(base)) return fail(std::string(*refusal));

  fs::OpContext ctx = op_context(call);
  const fs::ResolvedPath at = TW_TRY(fs::resolve(base, ctx));
  const bool local = guarded(*at.backend);
  // The base folder as its backend reaches it, links followed to the end: checked, then used.
  const auto real = at.backend->real_path(at.path, true, ctx.cancel);
  // A base that is a link into a guarded folder passes the first check by its own path and is
  // caught here by its target.
  if (real && local)
    if (auto refusal = refuse_inside_local_settings_folder(*real))
      return fail(std::string(*refusal));
  const auto made = items::make_dirs(*at.backend, real.value_or(at.path), names, ctx.cancel);
  // The whole batch becomes one undo record with a step for each created path. Names that already
  // existed are counted apart in `existed`; a batch that created nothing leaves no record.
  if (made.created > 0 && local) {
    MkdirBatchUndo undo;
    for (const auto& p : made.created_paths) undo.steps.push_back(MkdirUndo{p});
    journal(call, fmt::format("新增 {} 個資料夾", made.created), record_json(undo));
  }
  // One failed name is enough for Partial, and a batch in which every name failed is Partial too,
  // never Failed. The command itself still succeeds, and the page learns of the failures from the
  // returned lists.
  note(call, {"mkdir-batch", made.failed.empty() ? OperationOutcome::Ok : OperationOutcome::Partial,
              false, made.created});
  return FoldersMade{made.created, made.existed, made.failed};
}

Result<std::vector<std::string>> check_conflicts(Call& call, const cmd::CheckConflicts::Args& args) {
  const auto& sources = args.sources;
  const fs::Place& dest = args.dest;
  // Names inside an archive are looked up in its member list, letter case ignored.
  if (dest.in_local_archive()) return archive_put_conflicts(sources, dest);
  fs::OpContext ctx = op_context(call);
  auto names = items::conflict_names(sources, dest, ctx);
  if (!names) return fail(std::move(names.error().message));
  return std::move(*names);
}

}  // namespace

std::vector<CommandRow> panel_items_command_rows() {
  return {
      typed_row<cmd::StatEntries>(stat_entries),
      typed_row<cmd::RenameOne>(rename_one),
      typed_row<cmd::MakeDir>(make_dir),
      typed_row<cmd::MakeDirs>(make_dirs),
      typed_row<cmd::CheckConflicts>(check_conflicts),
  };
}

}  // namespace tw::app
