#pragma once
// The viewer's built-in Office preview: each command refuses remote locations, normalises the
// path and runs its reader on the blocking pool; the readers' refusals reach the page as the
// fixed texts it recognises.

#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/error.h"

namespace tw::app {

// The path a command reads: trimmed, refused when it names a server, then normalised.
Result<std::string> office_local_path(std::string_view text);

std::vector<CommandRow> office_command_rows();

}  // namespace tw::app
