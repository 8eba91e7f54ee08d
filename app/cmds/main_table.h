#pragma once
// The command table of each program, joined from the rows of its areas.

#include <vector>

#include "app/app.h"
#include "app/dispatch/dispatcher.h"

namespace tw::app {

std::vector<CommandRow> main_command_rows();

// The frozen table of `program` (the editor's is app/editor's; the terminal and remote-desktop
// programs have no commands of their own yet).
CommandTable command_table(Program program);

}  // namespace tw::app
