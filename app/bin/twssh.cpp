// The terminal with the AI assistant.
#include "app/bin/program.h"
#include "shell/core/embedded_assets.h"

// Describes the terminal's window and leaves the command entry to `run_program`, which composes
// one when none is set. The web view folder's name differs from the other programs', keeping the
// profiles apart.
int main(int argc, char** argv) {
  tw::shell::gtk::ProgramSpec spec;
  spec.name = "twssh";
  spec.main_window.page = "ssh.html";
  spec.main_window.title = "Tarnwright Desk AI Terminal";
  spec.main_window.width = 1100;
  spec.main_window.height = 760;
  spec.main_window.min_width = 640;
  spec.main_window.min_height = 420;
  spec.main_window.webview_folder = "webview-twssh";
  return tw::bin::run_program(argc, argv, tw::app::Program::twssh, std::move(spec),
                              tw::shell::embedded_assets());
}
