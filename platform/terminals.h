#pragma once
// Outside programs: finding them on PATH and in /etc/shells, the desktop's terminal emulator, and
// starting a program detached from this one. Every start takes an argument vector; no text is
// ever handed to a shell to split.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tw::platform {

// The absolute folders of a PATH value, in order (split at ':'; empty and relative parts, which
// would name the working folder, are left out).
std::vector<std::string> path_folders(std::string_view path_value);

// The first `name` in the folders of `path_value` that is an executable regular file (links
// followed). A name holding '/' is never searched. None when `path_value` is absent.
std::optional<std::string> find_in_path(std::string_view name,
                                        std::optional<std::string_view> path_value);
// The same with this process's PATH as it is now.
std::optional<std::string> find_on_path(std::string_view name);

// The shells an /etc/shells text lists: absolute paths, one a line, comments and blanks left out.
std::vector<std::string> parse_shells(std::string_view text);
// The shells /etc/shells lists that exist as executable files now.
std::vector<std::string> listed_shells();
// The user's shell: $SHELL when it names an executable file by an absolute path, else the login
// shell of the user's account, else /bin/sh.
std::string login_shell();

// A terminal emulator and the arguments that make it run a program given as the arguments that
// follow them ({"-e"} for most, {"--"} for some, none for others).
struct TerminalEmulator {
  std::string path;
  std::string name;  // the name it was found under
  std::vector<std::string> run_args;
};

// The desktop's terminal emulator: x-terminal-emulator; else the desktop's default (the GNOME
// setting, then $TERMINAL); else the first known emulator on PATH. Looked up again at each call.
std::optional<TerminalEmulator> find_terminal_emulator();
// The arguments that make the emulator of this file name run a program: from the table of known
// emulators, else `declared` (what the desktop's setting names) when it is not empty, else "-e".
std::vector<std::string> emulator_run_args(std::string_view file_name, std::string_view declared);

// True when this program runs with root rights.
bool running_elevated();

// True when `path` (links resolved) and every folder above it belong to root and no one else may
// write to them: a program that ordinary users cannot replace, fit to be run as root.
bool root_protected(std::string_view path);

}  // namespace tw::platform

namespace tw::platform {

// A program by the text a user typed: trimmed, double quotes around it removed; a text holding
// '/' must be an absolute path to an executable file; a bare name is looked up in the folders
// of `path_value` (none when absent).
std::optional<std::string> find_program(std::string_view text,
                                        std::optional<std::string_view> path_value);

// The folder that holds this running program (from /proc/self/exe), when it can be read.
std::optional<std::string> own_program_folder();

}  // namespace tw::platform
