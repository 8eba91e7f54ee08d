/*
 * Binds the worksheet read and save commands to the sheet core. Both trim white space around the
 * path before it is checked as a local one, and an error there ends the call. The read returns the
 * grid of the sheet at the given index, while the save leaves the surrounding steps to
 * save_office_output.
 */
#include "app/editor/office_sheet_edit.h"

#include <fmt/format.h>

#include "app/editor/frame.h"
#include "app/editor/office_save.h"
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

Result<OfficeSaveResult> office_sheet_save(Call& call, const cmd::OfficeSheetSave::Args& args) {
  const std::string path = TW_TRY(require_local_path_text(trim_white_space(args.path)));
  return save_office_output(call, args.out, args.backup, args.replace,
                            [&](const std::string& out, const output::ReplaceArg& consent) {
                              // The version is an argument beside the edits here, so it has to be
                              // passed on separately for a changed workbook to be refused.
                              return sheet::sheet_save_edits(path, out, args.edits, consent,
                                                             args.version);
                            });
}

}  // namespace

std::vector<CommandRow> office_sheet_rows() {
  return {typed_row<cmd::OfficeSheetGrid>(office_sheet_grid),
          typed_row<cmd::OfficeSheetSave>(office_sheet_save)};
}

}  // namespace tw::app::editor
