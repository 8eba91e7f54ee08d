#pragma once
// What undoing a journal action would do, one line of text per step, for the page to show
// before the user confirms. It only looks at the file system; problems show as lines.

#include <string>
#include <vector>

#include "core/journal/record.h"

namespace tw::undo {

std::vector<std::string> undo_preview_lines(const journal::Action& action);

}  // namespace tw::undo
