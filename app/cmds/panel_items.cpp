#include "app/cmds/panel_items.h"

#include <fmt/format.h>

#include "app/cmds/archive_change_jobs.h"
#include "app/cmds/panel_guard.h"
#include "app/cmds/panel_records.h"
#include "app/state/managed.h"
#include "core/items/items.h"
#include "core/listing/entry.h"
#include "core/vpath/names.h"
#include "core/vpath/vpath.h"

namespace tw::app {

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

ojson mkdir_action(const std::string& path) { return ojson{{"kind", "mkdir"}, {"path", path}}; }

// The settings folders are folders of this machine: only paths on the local file system are
// guarded.
bool guarded(const fs::FileBackend& backend) { return backend.capabilities().is_local_fs; }

Result<shell::Reply> stat_entries(Call& call) {
  const auto paths = TW_TRY(call.args().get<std::vector<fs::Place>>("paths"));
  if (paths.size() > items::kMaxStatPaths) return fail(std::string(items::kTooManyPathsText));
  fs::OpContext ctx = op_context(call);
  const auto entries = items::stat_entries_body(paths, ctx);
  std::string out;
  listing::append_entries_json(out, entries);
  return shell::JsonText{std::move(out)};
}

// The settings folders are never renamed, made or taken as a new name.
Result<void> settings_guard(const fs::FileBackend& backend, std::string_view real) {
  if (guarded(backend) && overlaps_settings_folder(real))
    return fail(std::string(kSettingsFolderText), std::string(items::kRefusedKind));
  return {};
}

Result<shell::Reply> rename_one(Call& call) {
  auto args = call.args();
  const auto path = TW_TRY(args.get<fs::Place>("path"));
  const auto new_name = TW_TRY(args.get<std::string>("newName"));
  if (auto refusal = vpath::check_file_name(new_name)) return fail(std::string(*refusal));
  if (auto refusal = refuse_settings_folder(path)) return fail(std::string(*refusal));

  fs::OpContext ctx = op_context(call);
  auto renamed = items::rename_item_vpath(path, new_name, ctx, settings_guard);
  // Refusals changed nothing and leave no log line.
  if (!renamed && renamed.error().is(items::kRefusedKind))
    return fail(std::move(renamed.error().message));
  note(call, {"rename", outcome_of(renamed.has_value()), true, {}});
  if (!renamed) return fail(std::move(renamed.error().message));
  // Undo records hold local paths: changes elsewhere have none.
  if (renamed->local_fs)
    journal(call, fmt::format("重新命名 {} → {}", *items::last_component(path.normal), new_name),
            ojson{{"kind", "rename"},
                  {"pairs", ojson::array({ojson::array({renamed->from, renamed->to})})}});
  return json(renamed->path_text);
}

Result<shell::Reply> make_dir(Call& call) {
  const auto path = TW_TRY(call.args().get<fs::Place>("path"));
  if (auto refusal = refuse_settings_folder(path)) return fail(std::string(*refusal));

  fs::OpContext ctx = op_context(call);
  auto made = items::make_folder_vpath(path, ctx, settings_guard);
  if (!made && made.error().is(items::kRefusedKind)) return fail(std::move(made.error().message));
  note(call, {"mkdir", outcome_of(made.has_value()), false, {}});
  if (!made) return fail(std::move(made.error().message));
  if (made->local_fs) {
    const std::string& folder = path.normal;
    journal(call, fmt::format("新增資料夾 {}", items::last_component(folder).value_or(folder)),
            mkdir_action(made->top));
  }
  return json(nullptr);
}

Result<shell::Reply> make_dirs(Call& call) {
  auto args = call.args();
  const auto base = TW_TRY(args.get<fs::Place>("base"));
  const auto names = TW_TRY(args.get<std::vector<std::string>>("names"));
  if (auto refusal = refuse_inside_settings_folder(base)) return fail(std::string(*refusal));

  fs::OpContext ctx = op_context(call);
  const fs::ResolvedPath at = TW_TRY(fs::resolve(base, ctx));
  const bool local = guarded(*at.backend);
  // The base folder as its backend reaches it, links followed to the end: checked, then used.
  const auto real = at.backend->real_path(at.path, true, ctx.cancel);
  if (real && local)
    if (auto refusal = refuse_inside_local_settings_folder(*real))
      return fail(std::string(*refusal));
  const auto made = items::make_dirs(*at.backend, real.value_or(at.path), names, ctx.cancel);
  if (made.created > 0 && local) {
    ojson steps = ojson::array();
    for (const auto& p : made.created_paths) steps.push_back(mkdir_action(p));
    journal(call, fmt::format("新增 {} 個資料夾", made.created),
            ojson{{"kind", "batch"}, {"steps", std::move(steps)}});
  }
  note(call, {"mkdir-batch", made.failed.empty() ? OperationOutcome::Ok : OperationOutcome::Partial,
              false, made.created});
  return shell::JsonText{to_json_text(
      ojson{{"created", made.created}, {"existed", made.existed}, {"failed", made.failed}})};
}

Result<shell::Reply> check_conflicts(Call& call) {
  auto args = call.args();
  const auto sources = TW_TRY(args.get<std::vector<fs::Place>>("sources"));
  const auto dest = TW_TRY(args.get<fs::Place>("dest"));
  // Names inside an archive are looked up in its member list, letter case ignored.
  if (dest.in_local_archive()) return json(TW_TRY(archive_put_conflicts(sources, dest)));
  fs::OpContext ctx = op_context(call);
  auto names = items::conflict_names(sources, dest, ctx);
  if (!names) return fail(std::move(names.error().message));
  return json(std::move(*names));
}

}  // namespace

std::vector<CommandRow> panel_items_command_rows() {
  constexpr auto kB = HandlerKind::Blocking;
  return {
      {"stat_entries", kB, stat_entries},
      {"rename_one", kB, rename_one},
      {"make_dir", kB, make_dir},
      {"make_dirs", HandlerKind::Task, make_dirs},
      {"check_conflicts", kB, check_conflicts},
  };
}

}  // namespace tw::app
