#include "app/cmds/panel_items.h"

#include <fmt/format.h>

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

Result<shell::Reply> stat_entries(Call& call) {
  const auto paths = TW_TRY(call.args().get<std::vector<std::string>>("paths"));
  if (paths.size() > items::kMaxStatPaths) return fail(std::string(items::kTooManyPathsText));
  const auto entries = items::stat_entries_body(paths);
  std::string out;
  listing::append_entries_json(out, entries);
  return shell::JsonText{std::move(out)};
}

Result<shell::Reply> rename_one(Call& call) {
  auto args = call.args();
  const auto path = TW_TRY(args.get<std::string>("path"));
  const auto new_name = TW_TRY(args.get<std::string>("newName"));
  if (auto refusal = vpath::check_file_name(new_name)) return fail(std::string(*refusal));

  if (vpath::is_virtual_path(path)) {
    auto renamed = items::remote_rename_item(path, new_name);
    note(call, {"rename", outcome_of(renamed.has_value()), true, {}});
    if (!renamed) return fail(std::move(renamed.error().message));
    return json(*renamed);
  }

  if (auto refusal = refuse_settings_folder(path)) return fail(std::string(*refusal));
  const std::string from = vpath::normalize_path_text(path);
  const auto to = items::with_last_component(from, new_name);
  if (!to) return fail(std::string(items::kNoParentText));
  // The guard's final word and the rename both take the item as the kernel reaches it, so a link
  // or ".." in the text cannot lead the rename anywhere the guard did not look.
  auto item = items::resolve_local_item(from);
  if (!item && item.error().is(items::kRefusedKind)) return fail(std::move(item.error().message));
  if (item) {
    const items::LocalItem target{item->folder, new_name};
    if (overlaps_settings_folder(item->path()) || overlaps_settings_folder(target.path()))
      return fail(std::string(kSettingsFolderText));
  }
  auto renamed = item ? items::rename_local(*item, new_name) : Result<void>(fail(item.error()));
  if (!renamed && renamed.error().is(items::kRefusedKind))
    return fail(std::move(renamed.error().message));
  note(call, {"rename", outcome_of(renamed.has_value()), true, {}});
  if (!renamed) return fail(std::move(renamed.error().message));
  const std::string real_to = items::LocalItem{item->folder, new_name}.path();
  journal(call, fmt::format("重新命名 {} → {}", *items::last_component(from), new_name),
          ojson{{"kind", "rename"}, {"pairs", ojson::array({ojson::array({item->path(), real_to})})}});
  return json(*to);
}

Result<shell::Reply> make_dir(Call& call) {
  const auto path = TW_TRY(call.args().get<std::string>("path"));
  if (vpath::is_virtual_path(path)) {
    auto made = items::remote_make_dir(path);
    note(call, {"mkdir", outcome_of(made.has_value()), false, {}});
    if (!made) return fail(std::move(made.error().message));
    return json(nullptr);
  }

  if (auto refusal = refuse_settings_folder(path)) return fail(std::string(*refusal));
  const std::string folder = vpath::normalize_path_text(path);
  // Resolved once: the guard looks at the folder the kernel would make, and that folder is made.
  auto real = items::resolve_local_path(folder, false);
  if (real && overlaps_settings_folder(*real)) return fail(std::string(kSettingsFolderText));
  auto top = real ? items::make_dir_local(*real) : Result<std::string>(fail(real.error()));
  if (!top && top.error().is(items::kRefusedKind)) return fail(std::move(top.error().message));
  note(call, {"mkdir", outcome_of(top.has_value()), false, {}});
  if (!top) return fail(std::move(top.error().message));
  journal(call, fmt::format("新增資料夾 {}", items::last_component(folder).value_or(folder)),
          mkdir_action(*top));
  return json(nullptr);
}

Result<shell::Reply> make_dirs(Call& call) {
  auto args = call.args();
  const auto base = TW_TRY(args.get<std::string>("base"));
  const auto names = TW_TRY(args.get<std::vector<std::string>>("names"));
  if (vpath::is_virtual_path(base)) return fail(std::string(items::kRemoteUnsupportedText));
  if (auto refusal = refuse_inside_settings_folder(base)) return fail(std::string(*refusal));

  // The base folder as the kernel reaches it, links followed to the end: checked, then used.
  const std::string normalized = vpath::normalize_path_text(base);
  const auto real = items::resolve_local_path(normalized, true);
  if (real)
    if (auto refusal = refuse_inside_settings_folder(*real)) return fail(std::string(*refusal));
  const auto made = items::make_dirs_local(real.value_or(normalized), names);
  if (made.created > 0) {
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
  const auto sources = TW_TRY(args.get<std::vector<std::string>>("sources"));
  const auto dest = TW_TRY(args.get<std::string>("dest"));
  auto names = items::conflict_names(sources, dest);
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
