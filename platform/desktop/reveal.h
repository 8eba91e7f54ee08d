#pragma once
// Showing an item in the desktop's file manager.

#include <string>

#include "base/error.h"

namespace tw::platform {

enum class RevealRoute { FileManager, FolderOpener };

// Asks the session's file manager (org.freedesktop.FileManager1 ShowItems over D-Bus) to show
// the item selected, when a file manager owns that name or can be started for it. Without one,
// opens the item's parent folder with xdg-open (started from an argument vector). Neither is
// waited for; the item is not checked to exist. Fails with the system's text when nothing
// could be started.
Result<RevealRoute> reveal_item(const std::string& path);

}  // namespace tw::platform
