#pragma once
// The archive option commands: a password checked and remembered for this run, forgotten, and
// the name encoding of an archive set and read back.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

// archive_set_password (blocking), archive_forget, archive_set_encoding, archive_encoding
// (immediate).
std::vector<CommandRow> archive_command_rows();

}  // namespace tw::app
