// The document editor (the page names the window after the document).
#include "app/bin/program.h"
#include "shell/core/embedded_assets.h"

int main(int argc, char** argv) {
  tw::shell::gtk::ProgramSpec spec;
  spec.name = "twedit";
  spec.main_window.page = "editor.html";
  spec.main_window.title = "twedit";
  spec.main_window.width = 1180;
  spec.main_window.height = 880;
  spec.main_window.min_width = 560;
  spec.main_window.min_height = 360;
  spec.main_window.webview_folder = "webview-twedit";
  spec.main_window.escape_watcher = true;
  return tw::bin::run_program(argc, argv, tw::app::Program::twedit, std::move(spec),
                              tw::shell::embedded_assets());
}
