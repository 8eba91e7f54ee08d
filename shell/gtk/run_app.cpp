#include "shell/gtk/run_app.h"

#include <glib.h>

#include <cstdio>
#include <optional>

#include "base/threads.h"
#include "shell/core/app_config.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/window_rules.h"

namespace tw::shell::gtk {

int run_app(int argc, char** argv, const AssetTable& assets, ProgramSpec program_spec) {
  tune_allocator_for_replies();
  // The configuration is built before anything else, on a thread of its own with an 8 MiB stack.
  std::optional<Result<AppConfiguration>> built;
  if (!run_on_thread_with_stack(8 << 20, [&] { built = build_app_config(assets); })) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 101;
  }
  if (!*built) {
    std::fprintf(stderr, "building the application configuration failed: %s\n",
                 built->error().message.c_str());
    return 101;
  }
  // Read-only from here on; every thread reads it without locks. Shared, since a page request
  // still running on the blocking pool may outlive the main loop.
  auto config = std::make_shared<const AppConfiguration>(std::move(**built));

  auto stop = [&](const std::string& why) {
    std::fprintf(stderr, "error while building %s: %s\n", program_spec.name.c_str(), why.c_str());
    return 101;
  };
  if (!init_main_thread(&argc, &argv)) return stop("cannot open the display");

  ShellOptions options;
  options.serve_page = [config](std::string_view url) {
    PageResponse page = serve_page(*config, *config->assets, url, kPageOrigin);
    SchemeResponse out{page.status, std::string(page.header("Content-Type")), {}, {}};
    for (auto& [name, value] : page.headers)
      if (name != "Content-Type") out.headers.emplace_back(std::move(name), std::move(value));
    out.body = std::move(page.body);
    return out;
  };
  options.check_grant = [config](std::string_view window, std::string_view permission) {
    return check_grant(*config, window, permission);
  };
  options.data_dir = !program_spec.data_dir.empty()
                         ? program_spec.data_dir
                         : std::string(g_get_user_config_dir()) + "/" + std::string(kProductName);
  options.cache_dir = std::string(g_get_user_cache_dir()) + "/" + std::string(kProductName);

  Shell shell(std::move(options));
  int exit_code = 0;
  auto request_exit = [&shell, &exit_code](int code) {
    post_main([&shell, &exit_code, code] {
      exit_code = code;
      shell.quit();
    });
  };
  shell.set_command_entry(program_spec.make_entry(shell, request_exit));

  program_spec.main_window.label = "main";
  // Fitted to the primary monitor's work area. GTK reports it in logical pixels; the rule takes
  // physical ones with the scale.
  std::optional<WorkArea> area;
  if (auto monitor = primary_monitor())
    area = WorkArea{monitor->x * monitor->scale, monitor->y * monitor->scale,
                    monitor->width * monitor->scale, monitor->height * monitor->scale,
                    double(monitor->scale)};
  MainWindowSize size = fit_main_window(
      program_spec.main_window.width, program_spec.main_window.height,
      program_spec.main_window.min_width, program_spec.main_window.min_height, area);
  program_spec.main_window.width = size.width;
  program_spec.main_window.height = size.height;
  program_spec.main_window.min_width = size.min_width;
  program_spec.main_window.min_height = size.min_height;
  program_spec.main_window.position = size.position;
  if (auto made = shell.create_window(program_spec.main_window); !made)
    return stop(made.error().message);
  if (program_spec.setup)
    if (auto ready = program_spec.setup(shell); !ready) return stop(ready.error().message);
  shell.run();
  return exit_code;
}

}  // namespace tw::shell::gtk
