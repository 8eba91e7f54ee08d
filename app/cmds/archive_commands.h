#pragma once
// The archive commands: a password checked and remembered for this run, forgotten, the name
// encoding of an archive set and read back, and one member as a local copy for another program,
// the viewer (read-only, the last 16 kept) or the editor (read-only, started on it).

#include <vector>

#include "app/dispatch/call.h"
#include "core/fs/local_copy.h"

namespace tw::app {

// archive_set_password, temp_extract, archive_view_fetch, archive_edit_open (blocking);
// archive_forget, archive_set_encoding, archive_encoding (immediate).
std::vector<CommandRow> archive_command_rows();

// Keeps a viewer's temporary copy among the last 16 (an older one is deleted with its folder).
void register_view_copy(fs::LocalCopyPtr copy);

}  // namespace tw::app
