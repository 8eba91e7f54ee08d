// The main program: two file panels.
#include "app/bin/program.h"

int main(int argc, char** argv) {
  tw::shell::gtk::ProgramSpec spec;
  spec.name = "tarnwright";
  spec.main_window.page = "index.html";
  spec.main_window.title = "Tarnwright Desk";
  spec.main_window.width = 1360;
  spec.main_window.height = 860;
  spec.main_window.min_width = 900;
  spec.main_window.min_height = 560;
  spec.main_window.webview_folder = "webview";
  return tw::bin::run_program(argc, argv, tw::app::Program::tarnwright, std::move(spec));
}
