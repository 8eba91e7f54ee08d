#include "app/editor/office_sheet_edit.h"

#include <fmt/format.h>

#include "app/editor/frame.h"
#include "app/editor/pdf_commands.h"
#include "base/utf8.h"
#include "contract/office_sheet_edit.h"
#include "core/office/edit/sheet/apply.h"
#include "core/office/edit/sheet/grid.h"

namespace tw::app::editor {

namespace {

namespace sheet = office::edit::sheet;

Result<sheet::SheetEditGrid> office_sheet_grid(Call&, const cmd::OfficeSheetGrid::Args& args) {
  const std::string path = TW_TRY(require_local_path_text(trim_white_space(args.path)));
  return sheet::read_sheet_grid(path, args.index);
}

Result<SheetSaveResult> office_sheet_save(Call& call, const cmd::OfficeSheetSave::Args& args) {
  // The edits are read as the page sent them: a key given twice is refused, not the last one
  // taken.
  if (call.repeated_key)
    return fail(fmt::format("invalid args `edits` for command `{}`: {}", call.command,
                            *call.repeated_key));
  const std::string path = TW_TRY(require_local_path_text(trim_white_space(args.path)));
  const std::string out = TW_TRY(check_output_path(args.out));
  const output::ReplaceArg consent = args.replace.value_or(output::ReplaceArg::absent());
  const bool replacing = consent.kind != output::ReplaceArg::Kind::Absent;

  const auto backup = TW_TRY(output::backup_before_replace(out, args.backup, replacing,
                                                          output::BackupRule::Document));
  auto saved = sheet::sheet_save_edits(path, out, args.edits, consent, args.version);
  note_operation(call, kSheetSaveTag, replacing, saved.has_value());
  if (saved && !replacing) {
    const std::string created[] = {saved->path};
    journal_exported_files(call, created);
  }
  saved = output::remove_output_on_error(backup, std::move(saved));
  if (!saved) return std::unexpected(std::move(saved.error()));
  SheetSaveResult result;
  result.path = saved->path;
  result.backup = backup;
  result.bytes = saved->size;
  result.parts = saved->changed_parts;
  return result;
}

}  // namespace

std::vector<CommandRow> office_sheet_rows() {
  return {typed_row<cmd::OfficeSheetGrid>(office_sheet_grid),
          typed_row<cmd::OfficeSheetSave>(office_sheet_save)};
}

}  // namespace tw::app::editor
