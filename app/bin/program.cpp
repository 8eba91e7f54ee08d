#include "app/bin/program.h"

#include <string>
#include <string_view>
#include <vector>

#include "app/compose.h"
#include "app/main/entry.h"
#include "app/main/startup_scripts.h"
#include "app/media/checked_media.h"
#include "core/settings/data_dir.h"
#include "shell/gtk/navigation.h"

namespace tw::bin {

int run_program(int argc, char** argv, app::Program program, shell::gtk::ProgramSpec program_spec,
                const shell::AssetTable& assets) {
  // The command line as given, before the toolkit takes its own options out of it.
  std::vector<std::string> args(argv, argv + argc);
  // A portable program keeps its web views' profiles in its portable data folder; otherwise they
  // go to the shell's per-user default.
  if (program_spec.data_dir.empty())
    if (auto portable = settings::portable_data_dir()) program_spec.data_dir = *portable;
  if (!program_spec.make_entry) compose_program(program, args, program_spec);
  return shell::gtk::run_app(argc, argv, assets, std::move(program_spec));
}

void compose_program(app::Program program, std::vector<std::string> args,
                     shell::gtk::ProgramSpec& program_spec) {
  // The set-up step reaches the managed states of the entry it was made with; both live as long
  // as the shell.
  auto states = std::make_shared<app::ManagedStates*>(nullptr);
  program_spec.make_entry = [program, args, states](shell::Host& host,
                                                    std::function<void(int)> request_exit) {
    app::EntryOptions options;
    options.args = args;
    options.request_exit = std::move(request_exit);
    auto entry = app::compose_entry(program, host, std::move(options));
    *states = &entry->states();
    return entry;
  };
  program_spec.setup = [program, args, states](shell::Host& host) -> Result<void> {
    return app::compose_start(program, app::StartScope::kProgram, host, **states, args);
  };
  program_spec.serve_checked = [](const shell::CheckedRequest& request) {
    static const std::string own[] = {std::string(shell::gtk::kPageOrigin)};
    return app::serve_checked_media(request, own);
  };
}

shell::gtk::ProgramSpec tarnwright_spec(std::vector<std::string> args) {
  shell::gtk::ProgramSpec program_spec;
  program_spec.name = "tarnwright";
  program_spec.main_window.page = "index.html";
  program_spec.main_window.title = "Tarnwright Desk";
  program_spec.main_window.width = 1360;
  program_spec.main_window.height = 860;
  program_spec.main_window.min_width = 900;
  program_spec.main_window.min_height = 560;
  program_spec.main_window.webview_folder = "webview";
  program_spec.main_window.escape_watcher = true;
  program_spec.main_window.startup_scripts = app::main_page_startup_scripts();
  compose_program(app::Program::tarnwright, std::move(args), program_spec);
  return program_spec;
}

shell::gtk::ProgramSpec twedit_spec() {
  shell::gtk::ProgramSpec program_spec;
  program_spec.name = "twedit";
  program_spec.main_window.page = "editor.html";
  program_spec.main_window.title = "twedit";
  program_spec.main_window.width = 1180;
  program_spec.main_window.height = 880;
  program_spec.main_window.min_width = 560;
  program_spec.main_window.min_height = 360;
  program_spec.main_window.webview_folder = "webview-twedit";
  program_spec.main_window.escape_watcher = true;
  return program_spec;
}

int twedit_main(int argc, char** argv, const shell::AssetTable& assets) {
  // The editor's own OCR features and its HDR preview of JPEG XR start this program as their
  // worker; nothing else starts then.
  if (argc >= 2 && std::string_view(argv[1]) == "--tw-ocr")
    return app::default_entry_hooks({}).ocr_worker();
  if (argc == 2 && std::string_view(argv[1]) == "--tw-jxr")
    return app::default_entry_hooks({}).jxr_worker();
  return run_program(argc, argv, app::Program::twedit, twedit_spec(), assets);
}

int tarnwright_main(int argc, char** argv, const shell::AssetTable& assets) {
  std::vector<std::string> args(argv, argv + argc);
  auto hooks = app::default_entry_hooks([&] {
    return run_program(argc, argv, app::Program::tarnwright, tarnwright_spec(args), assets);
  });
  return app::main_entry(args, hooks);
}

}  // namespace tw::bin
