#pragma once
// The drive commands of the panels: the drive list, the space of one volume, and connecting and
// disconnecting network shares.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

// drives, drive_space, netdrive_connect, netdrive_disconnect (all blocking).
std::vector<CommandRow> panel_drives_command_rows();

}  // namespace tw::app
