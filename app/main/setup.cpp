#include "app/main/setup.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/cmds/panel_watch.h"
#include "app/cmds/seams.h"
#include "app/cmds/start_request.h"
#include "app/cmds/view_copies.h"
#include "app/confirm/confirm.h"
#include "app/main/close_guard.h"
#include "app/main/single_instance.h"
#include "app/prompts/prompts.h"
#include "app/state/app_state.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "core/archive/sources.h"
#include "core/fs/safe_file.h"
#include "core/kdbx/sessions.h"
#include "core/rename/apply.h"
#include "core/settings/data_dir.h"
#include "core/settings/files.h"
#include "core/settings/settings.h"
#include "core/transfer/file_copy.h"
#include "platform/fs.h"

namespace tw::app {

Result<void> prepare_data_dir(const std::string& dir) {
  TW_TRY(platform::ensure_private_dir(dir));
  (void)fs::sweep_stale_replace_temps(dir, kStaleWriteAge);
  (void)transfer::sweep_killed_transfer_temps(dir);
  (void)archive::sweep_new_archive_leftovers(dir);
  archive::record_new_archives_in(dir);
  (void)rename::recover_rename_batches(dir);
  return {};
}

std::string open_data_dir(ManagedStates& states) {
  const std::string data_dir = settings::app_data_dir();
  if (auto prepared = prepare_data_dir(data_dir); !prepared)
    spdlog::warn("the data folder {} is not private: {}", data_dir, prepared.error().message);
  if (auto state = states.get<AppState>()) {
    (*state)->data_dir = data_dir;
  } else {
    auto fresh = std::make_shared<AppState>();
    fresh->data_dir = data_dir;
    states.manage(std::move(fresh));
  }
  return data_dir;
}

Result<std::string> exe_path_string() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return fail(std::strerror(errno));
  path.resize(std::size_t(n));
  std::string text = utf8_lossy(path);
  return clean_shell_path(text).value_or(text);
}

std::optional<std::string> read_rar_tool_setting(const std::string& data_dir) {
  // Read like the other small files of the data folder: a pipe or a device put in its place
  // cannot stall the start-up.
  auto content = settings::read_file_bytes(settings::join_path(data_dir, "rar_tool.txt"));
  if (!content || !utf8_valid(*content)) return std::nullopt;
  std::string_view trimmed = trim_white_space(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<bool> explorer_menu_choice(const json& settings) {
  if (!settings.is_object()) return std::nullopt;
  auto menu = settings.find("explorerMenu");
  if (menu == settings.end() || !menu->is_object()) return std::nullopt;
  auto on = menu->find("on");
  if (on == menu->end() || !on->is_boolean() || !on->get<bool>()) return std::nullopt;
  auto lang = menu->find("lang");
  return lang != menu->end() && lang->is_string() && lang->get_ref<const std::string&>() == "en";
}

void install_close_guard(shell::Host& host, ManagedStates& states) {
  // The close guard reads the flags the dispatcher's own commands keep.
  auto flags = states.get<ShellFlags>();
  CloseGuardSources sources;
  if (flags) {
    sources.recording_active = [f = *flags] { return f->recording_active(); };
    sources.exit_confirmed = [f = *flags] { return f->exit_confirmed.load(); };
  }
  sources.open_remote_edits = [&states] { return open_remote_edits(states); };
  sources.active_queue_items = [&states] { return active_queue_items(states); };
  host.set_window_event_handler([&host, sources](const shell::WindowEvent& e) {
    return window_close_guard(host, sources, e);
  });
}

namespace {

// The registration of `follow_window_ends`, kept with the states.
struct WindowEndWatch {
  shell::WindowGone::Subscription subscription;
};

}  // namespace

void follow_window_ends(shell::Host& host, ManagedStates& states) {
  auto watch = std::make_shared<WindowEndWatch>();
  if (!states.manage(watch)) return;
  // A window that is gone can take no answer: what its requests still run is stopped.
  auto tokens = states.get<WindowTokens>();
  std::shared_ptr<WindowTokens> window_tokens = tokens ? *tokens : nullptr;
  watch->subscription = host.window_gone().subscribe_every([window_tokens](const std::string& w) {
    if (window_tokens) window_tokens->window_gone(w);
    // Its KeePass sessions end with it, not only by the idle rule.
    kdbx::kdbx_sessions().close_window(w);
    // Nor does it read its viewers' temporary copies any more.
    run_blocking([w] { view_copies().window_gone(w); });
  });
}

Result<void> app_setup(shell::Host& host, ManagedStates& states, std::span<const std::string> args,
                       SessionServices session) {
  install_close_guard(host, states);
  follow_window_ends(host, states);

  // Confirm windows: from now on questions open windows instead of message boxes. In portable
  // mode their web views keep the main window's profile in the portable data folder.
  std::optional<std::string> webview;
  if (settings::portable_data_dir()) webview = "webview";
  confirm_service(states, host)->set_context(host, webview);

  const std::string data_dir = open_data_dir(states);

  setup_remote_services(host, states, data_dir);
  setup_remote_edits(states);
  TW_TRY(start_temp_cleanup());
  if (auto tool = read_rar_tool_setting(data_dir)) set_rar_tool_path(*tool);

  TW_TRY(start_operation_log(states, data_dir));
  setup_queue_and_viewers(states);
  setup_servers(host, states, data_dir);

  TW_TRY(start_folder_watching(host, states));

  set_pending_start_request(states, parse_start_request(args.empty() ? args : args.subspan(1)));
  if (session == SessionServices::kLeaveOut) return {};
  TW_TRY(start_single_instance(host, states));

  // Reading the settings waits for settings.lock, which another program of the suite may hold
  // for a while: the blocking pool reads them, so this start (and its window) never waits.
  run_blocking([path = settings::join_path(data_dir, "settings.json")] {
    settings::SettingsStore store(path);
    if (auto english = explorer_menu_choice(store.load_without_remotes())) {
      if (auto started = start_explorer_menu_reconcile(*english); !started)
        spdlog::error("the context-menu check did not start: {}", started.error().message);
    }
  });
  return {};
}

}  // namespace tw::app
