#pragma once
// What the four programs share: the command entry of the application library over the GTK
// shell, and the compiled-in front end.

#include "app/app.h"
#include "shell/gtk/run_app.h"

namespace tw::bin {

// Runs `program` with the main window of `spec`; returns the process's exit code.
int run_program(int argc, char** argv, app::Program program, shell::gtk::ProgramSpec spec);

}  // namespace tw::bin
