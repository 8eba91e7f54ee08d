#pragma once
// Handing files and addresses to other programs: the desktop's associated program for a file
// (the freedesktop MIME database through GIO), the default handler of an address, and programs
// started from an argument vector and watched until they end.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw::platform {

// Opens the local file `path` with the program the desktop associates with its content type
// (its default application in mimeapps.list, else the first one that declares the type). The
// program is not waited for. Fails when no program is associated or it cannot be started.
Result<void> open_with_default(const std::string& path);

// Opens the address `uri` (https://...) with the desktop's default handler for its scheme.
Result<void> open_uri(const std::string& uri);

// Called once on the watcher thread when a started program has ended. `ok` is false when the
// wait itself failed (then `error` says why).
using ProgramEnded = std::function<void(bool ok, const Error& error)>;

// Starts `program` (a path) with `args` after it, from an argument vector: no text reaches a
// shell. Standard input is /dev/null; the environment and the other standard handles are
// inherited. The child is watched by one process-wide watcher thread (a pidfd per child), which
// reaps it and then calls `ended` when one is given. Fails with the system's error when the
// program cannot be started.
Result<pid_t> start_program(const std::string& program, const std::vector<std::string>& args,
                            ProgramEnded ended = {});

// The folder of the running program file (from /proc/self/exe); empty when it is unknown.
std::string running_program_folder();

}  // namespace tw::platform
