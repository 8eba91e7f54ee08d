// The remote-desktop viewer.
#include "app/bin/program.h"
#include "shell/core/embedded_assets.h"

// Describes the viewer's window and runs it. `make_entry` stays unset, so `run_program` composes
// the command entry itself. The window opens at 1100 by 760 and may shrink to 640 by 420.
int main(int argc, char** argv) {
  tw::shell::gtk::ProgramSpec program_spec;
  program_spec.name = "twrdp";
  program_spec.main_window.page = "rdp.html";
  program_spec.main_window.title = "twrdp";
  program_spec.main_window.width = 1100;
  program_spec.main_window.height = 760;
  program_spec.main_window.min_width = 640;
  program_spec.main_window.min_height = 420;
  program_spec.main_window.webview_folder = "webview-twrdp";
  return tw::bin::run_program(argc, argv, tw::app::Program::twrdp, std::move(program_spec),
                              tw::shell::embedded_assets());
}
