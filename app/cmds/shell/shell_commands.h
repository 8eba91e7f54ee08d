#pragma once
// The commands the dispatcher answers itself (small reads and flags of process-wide values) and
// the cancel command of the per-panel listing table.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> dispatcher_command_rows();
std::vector<CommandRow> listing_command_rows();

}  // namespace tw::app
