#pragma once
// What the four programs share: the command entry of the application library over the GTK
// shell, and the front end they are given.

#include <string>
#include <vector>

#include "app/app.h"
#include "shell/core/assets.h"
#include "shell/gtk/run_app.h"

namespace tw::bin {

// Gives `program_spec` the composed command entry of `program` and its start step (app/compose.h).
// `args`: all arguments, the program path first.
void compose_program(app::Program program, std::vector<std::string> args,
                     shell::gtk::ProgramSpec& program_spec);

// Runs `program` with the main window of `program_spec` over the pages of `assets`; returns the
// process's exit code.
int run_program(int argc, char** argv, app::Program program, shell::gtk::ProgramSpec program_spec,
                const shell::AssetTable& assets);

// The main program as a full instance: its main window with the language and region scripts,
// its command entry, and its set-up step. `args`: all arguments, the program path first.
shell::gtk::ProgramSpec tarnwright_spec(std::vector<std::string> args);

// The whole start of the main program: the helper modes, the hand-off of a start path to a
// running first instance, else a full instance over `assets`.
int tarnwright_main(int argc, char** argv, const shell::AssetTable& assets);

// The editor program's main window: "editor.html" titled "twedit", fitted to the work area
// (1180 × 880 at most, shrinking to 560 × 360), its web views' profile "webview-twedit".
shell::gtk::ProgramSpec twedit_spec();

// The whole start of the editor program: the OCR worker when `--tw-ocr` is exactly the first
// argument, the JPEG XR decoder when `--tw-jxr` is the only one, else its window over `assets`.
int twedit_main(int argc, char** argv, const shell::AssetTable& assets);

}  // namespace tw::bin
