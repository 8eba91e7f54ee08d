#pragma once
// Folder watching for the panels: `watch_dirs` and the program's change channel.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/call.h"
#include "app/state/managed.h"
#include "core/watch/watch.h"
#include "shell/core/host.h"

namespace tw::app {

// The program's folder watching: its folder watcher, the change channel and the coalescing
// thread that emits `dir-changed` to every window of the host (which must outlive it).
class FolderWatching : public RunningState {
 public:
  explicit FolderWatching(shell::Host& host) : host_(host) {}
  ~FolderWatching() override { stop(); }

  Result<void> start() override;
  // Ends the watches, closes the channel and waits for the coalescing thread.
  void stop() override;

  // Watches `paths` in place of the folders watched so far (watch::FolderWatch::watch_dirs);
  // after the stop nothing is watched.
  Result<void> watch_dirs(const std::vector<fs::Place>& paths);

 private:
  shell::Host& host_;
  watch::FolderWatch watch_;
  std::mutex mu_;
  std::optional<watch::ChangeSender> sender_;
  std::thread coalescer_;
};

// watch_dirs (immediate).
std::vector<CommandRow> folder_watch_command_rows();

// The set-up step of the program: starts its folder watching in `states`, over `host`. Only the
// first call counts.
Result<void> start_folder_watching(shell::Host& host, ManagedStates& states);

}  // namespace tw::app
