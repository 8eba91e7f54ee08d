#include "app/bin/program.h"

#include <string>
#include <vector>

#include "app/cmds/panel_watch.h"
#include "shell/core/embedded_assets.h"

namespace tw::bin {

int run_program(int argc, char** argv, app::Program program, shell::gtk::ProgramSpec spec) {
  // The command line as given, before the toolkit takes its own options out of it.
  std::vector<std::string> args(argv, argv + argc);
  spec.make_entry = [program, args](shell::Host& host, std::function<void(int)> request_exit) {
    app::EntryOptions options;
    options.args = args;
    options.request_exit = std::move(request_exit);
    // The shell lives as long as the process, so the change channel may keep it.
    if (program == app::Program::tarnwright) app::start_folder_watching(host);
    return app::make_command_entry(program, host, std::move(options));
  };
  return shell::gtk::run_app(argc, argv, shell::embedded_assets(), std::move(spec));
}

}  // namespace tw::bin
