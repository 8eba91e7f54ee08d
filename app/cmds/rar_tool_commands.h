#pragma once
// The RAR tool commands: which of the user's RAR tools will read encrypted RAR archives, and the
// user's choice of one, checked and kept in rar_tool.txt of the data folder.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

// rar_tool_status (immediate), rar_tool_set (blocking).
std::vector<CommandRow> rar_tool_command_rows();

}  // namespace tw::app
