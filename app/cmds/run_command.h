#pragma once
// The command line of the main window: `run_command` runs the typed text with the user's shell
// in the panel's folder.

#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> run_command_rows();

// The shell that runs a typed command: $SHELL when it names an absolute path, else /bin/sh.
std::string command_shell(const char* shell_env);

}  // namespace tw::app
