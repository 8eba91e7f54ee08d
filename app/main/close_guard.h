#pragma once
// The close guard of the main program: a close of the main window is held back while a screen
// recording runs, while remote edits are open or while queue items wait or run, and the page
// is told so (it asks the user and calls `app_exit_confirmed` to leave anyway). When the main
// window goes, the viewer windows go with it.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/json.h"
#include "contract/remote_edit.h"
#include "shell/core/host.h"

namespace tw::app {

// Where the guard reads what may hold a close back. An empty function counts as nothing.
struct CloseGuardSources {
  std::function<bool()> recording_active;
  std::function<bool()> exit_confirmed;
  // The open remote edits, as the page's question lists them.
  std::function<std::vector<PendingEdit>()> open_remote_edits;
  // How many queue items are pending or running.
  std::function<std::uint64_t()> active_queue_items;
};

// Handles one window event; for a close request, answers whether the close may happen.
//
// Two cases let a close pass that a literal reading would hold back: the close of a window whose
// web process has ended (its page can no longer answer the question, so the window could never
// be closed), and the close of any window other than the main window (a question or prompt
// window that goes away ends nothing; holding it back would ask the user whether to exit).
bool window_close_guard(shell::Host& host, const CloseGuardSources& sources,
                        const shell::WindowEvent& event);

}  // namespace tw::app
