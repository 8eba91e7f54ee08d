#pragma once
// The desktop clipboard's file lists for the pages: `clip_put_files` puts local files on it as a
// copy or a cut, `clip_get_files` reads the list it holds, `clip_paste_done` settles a cut once
// its files were moved, and `clip_seq` answers the clipboard's sequence number, with which a page
// tells its own list from a newer one of another program.
//
// The desktop keeps no change counter of its own clipboard, so the program keeps one: it rises
// with each write of ours and whenever a read finds another content than the last one seen. A
// host that counts the clipboard's owner changes itself (EntryOptions::clipboard_sequence) is
// the counter instead.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> clipboard_command_rows();

}  // namespace tw::app
