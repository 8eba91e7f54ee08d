#pragma once
// The start of every program: the application configuration built on its own thread, the shell
// with the program's command entry, the main window, and the main loop.

#include <functional>
#include <memory>
#include <string>

#include "shell/core/assets.h"
#include "shell/core/command.h"
#include "shell/core/host.h"
#include "shell/gtk/shell.h"

namespace tw::shell::gtk {

struct ProgramSpec {
  // The program's name, for "error while building <name>".
  std::string name;
  // The program's data folder (the web views keep their profiles in it); empty: "tarnwright" in
  // the user's configuration folder.
  std::string data_dir;
  // The main window; its label is always "main".
  WindowOptions main_window;
  // Makes the program's command entry over the shell. `request_exit` ends the main loop (from
  // any thread) and run_app then returns the code.
  std::function<std::unique_ptr<CommandEntry>(Host& host, std::function<void(int)> request_exit)>
      make_entry;
  // The program's set-up step: runs on the main thread once the main window exists, before the
  // first page command is handled. An error ends the start.
  std::function<Result<void>(Host& host)> setup;
};

// Builds the configuration over `assets` on a thread with an 8 MiB stack, starts the shell,
// opens the main window (sized to the primary monitor's work area), runs the set-up step and
// runs until the program ends. Returns the process's exit code: 101 when the configuration, the
// shell, the main window or the set-up step fails, else the main loop's code.
int run_app(int argc, char** argv, const AssetTable& assets, ProgramSpec program_spec);

}  // namespace tw::shell::gtk
