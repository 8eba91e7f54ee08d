#pragma once
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

// Rows of the main program's commands whose areas are not built yet (no handler).
std::vector<CommandRow> pending_command_rows();

}  // namespace tw::app
