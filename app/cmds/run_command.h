#pragma once
// The command line of the main window: `run_command` opens the user's terminal emulator in the
// panel's folder, where the user's shell runs the typed command and then stays open.

#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> run_command_rows();

// The shell that runs a typed command: $SHELL when it names an absolute path, else /bin/sh.
std::string command_shell(const char* shell_env);

// The environment variable that carries the typed command to the shell.
inline constexpr std::string_view kRunCommandVar = "TW_RUN_COMMAND";

}  // namespace tw::app
