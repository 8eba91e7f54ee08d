#pragma once
// `office_word` and `office_word_save`: a Word document read into editable blocks, and the
// page's paragraph edits saved through the office save road with the editor's output frame
// (consent, backup of a replaced file, operation log, undo record of a new file).

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app::editor {

std::vector<CommandRow> office_word_rows();

}  // namespace tw::app::editor
