#include "app/cmds/rename_commands.h"

#include <fmt/format.h>

#include "app/cmds/locations.h"
#include "app/cmds/panel_guard.h"
#include "app/cmds/panel_records.h"
#include "app/cmds/transfer_jobs.h"
#include "contract/rename_commands.h"
#include "core/items/items.h"
#include "core/rename/apply.h"
#include "core/settings/data_dir.h"
#include "core/vpath/names.h"
#include "core/vpath/vpath.h"

namespace tw::app {

Result<rename::RenamePreview> ArgValue<rename::RenamePreview>::read(const json& value) {
  // Every key is required and a string: a row is never completed by guessing.
  auto r = TW_TRY(RecordReader::open(value, "struct RenamePreview"));
  rename::RenamePreview row;
  row.path = TW_TRY(r.field<std::string>("path"));
  const auto status = TW_TRY(r.field<std::string>("status"));
  row.old_name = TW_TRY(r.field<std::string>("oldName"));
  row.new_name = TW_TRY(r.field<std::string>("newName"));
  row.message = TW_TRY(r.field<std::string>("message"));
  const auto parsed = rename::status_from_text(status);
  if (!parsed)
    return fail("unknown variant `" + status +
                "`, expected one of `ok`, `same`, `duplicate`, `exists`, `invalid`");
  row.status = *parsed;
  return row;
}

Result<rename::CaseMode> ArgValue<rename::CaseMode>::read(const json& value) {
  const auto mode = TW_TRY(ArgValue<std::string>::read(value));
  const auto parsed = rename::case_mode_from_text(mode);
  if (!parsed)
    return fail("unknown variant `" + mode +
                "`, expected one of `keep`, `upper`, `lower`, `title`, `sentence`");
  return *parsed;
}

namespace {

std::optional<std::string_view> refuse_remote(const std::vector<fs::Place>& places) {
  for (const auto& p : places)
    if (p.on_server()) return items::kRemoteUnsupportedText;
  return std::nullopt;
}

Result<std::vector<rename::RenamePreview>> rename_preview(Call&,
                                                         const cmd::RenamePreview::Args& args) {
  const auto& inputs = args.inputs;
  const auto& rules = args.rules;
  // The rows' paths are read as places here, where the command takes them.
  std::vector<fs::Place> places;
  for (const auto& i : inputs) places.push_back(fs::Place::parse(i.path));
  if (auto refusal = refuse_remote(places)) return fail(std::string(*refusal));
  auto rows = rename::rename_preview_rows(inputs, rules);
  if (!rows) return fail(std::move(rows.error().message));
  return std::move(*rows);
}

Result<std::vector<rename::RenamePreview>> rename_check(Call&,
                                                       const cmd::RenameCheck::Args& args) {
  auto rows = args.items;
  rename::check_rename_batch(rows);
  return rows;
}

// The page's rows are not trusted: a row that is to change must name its item by the item's own
// last name and get a name that passes the name rules, or nothing is done. (A new name holding
// "/" or ".." would otherwise move the item out of its folder.)
std::optional<std::string> refuse_forged_rows(const std::vector<rename::RenamePreview>& rows) {
  for (const auto& row : rows) {
    if (row.status != rename::RenameStatus::Ok || row.new_name == row.old_name) continue;
    if (row.old_name.empty() || rename::last_component(row.path) != row.old_name)
      return fmt::format(fmt::runtime(kNameNotOfPathText), row.old_name);
    if (auto refusal = vpath::check_file_name(row.new_name))
      return fmt::format("{}: {}", row.new_name, *refusal);
  }
  return std::nullopt;
}

Result<std::uint64_t> rename_apply(Call& call, const cmd::RenameApply::Args& args) {
  const auto& rows = args.items;
  const auto& label = args.label;

  // The rows' paths are read as places here, where the command takes them.
  std::vector<fs::Place> places;
  for (const auto& row : rows) places.push_back(fs::Place::parse(row.path));
  if (auto refusal = refuse_remote(places)) return fail(std::string(*refusal));
  // Every row, whatever its status: neither an item nor its new name may touch the settings.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto refusal = refuse_settings_folder(places[i])) return fail(std::string(*refusal));
    const std::string target = rename::sibling_path(places[i].normal, rows[i].new_name);
    if (overlaps_settings_folder(target)) return fail(std::string(kSettingsFolderText));
  }
  if (auto refusal = refuse_forged_rows(rows)) return fail(std::move(*refusal));

  // The plan of a batch through temporary names goes to the data folder, where the next start
  // finds it when this process ends half way.
  auto env = job_env(call);
  const std::string data_dir = env ? env->data_dir : settings::app_data_dir();
  auto done = rename::rename_batch_apply(rows, {}, rename::folder_folds_case, data_dir);
  ItemRecords* records = item_records(call);
  if (records)
    records->note_operation({"rename-batch",
                             done ? OperationOutcome::Ok : OperationOutcome::Failed, true, {}});
  if (!done) return fail(std::move(done.error().message));

  const std::size_t n = done->size();
  if (n > 0 && records) {
    RenameUndo undo;
    for (const auto& [before, after] : *done) undo.pairs.emplace_back(before, after);
    const std::string text =
        label ? *label : fmt::format(fmt::runtime(kBatchRenameLabel), n);
    if (records->journal_append(text, record_json(undo)) == 0)
      return fail(fmt::format(fmt::runtime(kRenamedWithoutUndoText), n));
  }
  return n;
}

}  // namespace

std::vector<CommandRow> rename_command_rows() {
  return {
      typed_row<cmd::RenamePreview>(rename_preview),
      typed_row<cmd::RenameCheck>(rename_check),
      typed_row<cmd::RenameApply>(rename_apply),
  };
}

}  // namespace tw::app
