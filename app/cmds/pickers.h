#pragma once
// The file picker commands of the pages' path fields: `pick_file`, `pick_folder`, `pick_save`.
// Each shows the desktop's chooser, owned by the calling window, and answers the chosen path or
// null when the user cancelled (or no chooser could be shown).

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> picker_command_rows();

}  // namespace tw::app
