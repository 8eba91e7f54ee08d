#include "app/cmds/panel_watch.h"

#include "contract/panel_watch.h"

namespace tw::app {

Result<void> FolderWatching::start() {
  auto [sender, receiver] = watch::make_change_channel();
  std::lock_guard lock(mu_);
  sender_.emplace(std::move(sender));
  coalescer_ = std::thread([receiver = std::move(receiver), &host = host_]() mutable {
    watch::change_coalescer(std::move(receiver), [&host](const std::vector<std::string>& paths) {
      emit_dir_changed(host, paths);
    });
  });
  return {};
}

void FolderWatching::stop() {
  std::thread coalescer;
  {
    std::lock_guard lock(mu_);
    sender_.reset();
    coalescer = std::move(coalescer_);
  }
  // With the watcher's sending ends gone too, the channel closes and the thread ends.
  watch_.stop();
  if (coalescer.joinable()) coalescer.join();
}

Result<void> FolderWatching::watch_dirs(const std::vector<fs::Place>& paths) {
  std::optional<watch::ChangeSender> sender;
  {
    std::lock_guard lock(mu_);
    sender = sender_;
  }
  shell::Host& host = host_;
  return watch_.watch_dirs(
      paths, sender, [&host](const std::string& path) { emit_scan_badge_invalidated(host, path); });
}

namespace {

Result<std::nullptr_t> watch_dirs(Call& call, const cmd::WatchDirs::Args& args) {
  // Before the set-up step (and in programs without folder watching) nothing is watched.
  auto watching = call.context->states.get<FolderWatching>();
  if (!watching) return nullptr;
  // A folder that could not be watched (the system's limit of watches, no access) is the
  // call's error; the folders that could be watched are watched all the same.
  TW_TRY((*watching)->watch_dirs(args.paths));
  return nullptr;
}

}  // namespace

std::vector<CommandRow> folder_watch_command_rows() {
  return {typed_row<cmd::WatchDirs>(watch_dirs)};
}

Result<void> start_folder_watching(shell::Host& host, ManagedStates& states) {
  TW_TRY(states.start(std::make_shared<FolderWatching>(host)));
  return {};
}

}  // namespace tw::app
