#pragma once
// The viewer's KeePass view: `kdbx_open` opens a database read-only into a session of the
// calling window; `kdbx_entry`, `kdbx_reveal`, `kdbx_copy` and `kdbx_totp` read it through that
// session; `kdbx_close` ends it. Nothing logs the values these commands carry.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> kdbx_command_rows();

}  // namespace tw::app
