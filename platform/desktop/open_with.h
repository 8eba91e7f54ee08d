#pragma once
// Handing files and addresses to other programs: the desktop's associated program for a file
// (the freedesktop MIME database through GIO), the default handler of an address. Programs started
// from an argument vector are in platform/process.h.

#include <string>

#include "base/error.h"
#include "platform/process.h"

namespace tw::platform {

// Opens the local file `path` with the program the desktop associates with its content type
// (its default application in mimeapps.list, else the first one that declares the type). The
// program is not waited for. Fails when no program is associated or it cannot be started.
Result<void> open_with_default(const std::string& path);

// Opens the local folder `folder` with the desktop's default handler for folders (the file
// manager). The handler is started and left running; only a failure to start it is reported.
Result<void> open_folder_with_default(const std::string& folder);

// Opens the address `uri` (https://...) with the desktop's default handler for its scheme.
Result<void> open_uri(const std::string& uri);

}  // namespace tw::platform
