#pragma once
// `office_deck`, `office_deck_slide` and `office_deck_save`: the editor's presentation view. The
// deck is read as slides with their editable text boxes; a slide is drawn as stored or, with the
// page's pending edits, from a scratch copy the edits were applied to; a save writes the edits
// through the office save road with the editor's output frame (backup of a replaced file,
// operation-log line, undo record of a new file).

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app::editor {

std::vector<CommandRow> office_deck_rows();

}  // namespace tw::app::editor
