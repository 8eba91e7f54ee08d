// The document editor (the page names the window after the document).
#include "app/bin/program.h"
#include "shell/core/embedded_assets.h"

int main(int argc, char** argv) {
  tw::shell::gtk::ProgramSpec program_spec;
  program_spec.name = "twedit";
  program_spec.main_window.page = "editor.html";
  program_spec.main_window.title = "twedit";
  program_spec.main_window.width = 1180;
  program_spec.main_window.height = 880;
  program_spec.main_window.min_width = 560;
  program_spec.main_window.min_height = 360;
  program_spec.main_window.webview_folder = "webview-twedit";
  program_spec.main_window.escape_watcher = true;
  return tw::bin::run_program(argc, argv, tw::app::Program::twedit, std::move(program_spec),
                              tw::shell::embedded_assets());
}
