#pragma once
// The archive commands: a password checked and remembered for this run, forgotten, the name
// encoding of an archive set and read back, and one member as a local copy for another program,
// the viewer (read-only, kept among the viewers' copies) or the editor (read-only, started on it).

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

// archive_set_password, temp_extract, archive_view_fetch, archive_edit_open (blocking);
// archive_forget, archive_set_encoding, archive_encoding (immediate).
std::vector<CommandRow> archive_command_rows();

}  // namespace tw::app
