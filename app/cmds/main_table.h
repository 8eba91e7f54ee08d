#pragma once
// The command table of each program, joined from the rows of its areas.

#include <vector>

#include "app/app.h"
#include "app/dispatch/dispatcher.h"

namespace tw::app {

std::vector<CommandRow> main_command_rows();

// The frozen table of `program` from the main program's areas: the main program's rows; the
// terminal and remote-desktop programs have no commands of their own yet. The editor's table is
// its own (`editor::editor_command_table`, which shares rows of these areas by name), and the
// program composition picks it, so the areas never reach up to the editor.
CommandTable command_table(Program program);

}  // namespace tw::app
