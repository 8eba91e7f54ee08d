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

std::vector<CommandRow> office_command_rows();

}  // namespace tw::app
