#pragma once
// `office_sheet_grid` and `office_sheet_save`: one worksheet of a workbook read as the editor's
// grid, and the page's cell edits saved through the office save road with the editor's output
// frame (consent, backup of a replaced file, operation log, undo record of a new file).

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app::editor {

std::vector<CommandRow> office_sheet_rows();

}  // namespace tw::app::editor
