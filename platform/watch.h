#pragma once
// Change notifications for folders: the entries of each watched folder (not those of its
// sub-folders) report being created, changed or removed. A watcher owns its watches; every
// watcher of the process shares one notification facility and one thread, which calls the
// handlers and adds and removes the watches. Dropping a watcher ends its watches without
// waiting for that thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::platform {

enum class ChangeKind { create, modify, remove, other };

struct DirChange {
  ChangeKind kind = ChangeKind::other;
  // The changed item: the watched folder's path text joined with the entry's name, or the
  // watched folder itself when it was removed or moved. Empty for an error.
  std::string path;
  // The facility reported an error (notifications were lost); there is no path.
  bool error = false;
};

// Called on the notification thread, one notification at a time. It must not block, must not
// add watches and must not drop the watcher that calls it.
using DirChangeHandler = std::function<void(const DirChange&)>;

class DirWatcher {
 public:
  // Sets up the facility and its thread the first time.
  static Result<std::unique_ptr<DirWatcher>> create(DirChangeHandler handler);
  // Ends every watch; a handler call in progress finishes first, no later one starts.
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Watches the entries of the folder `path` (a final link is followed). Fails for a missing
  // folder, a file, a folder that may not be read, and when the system's limit of watches is
  // reached. Waits for the notification thread: never on the main thread.
  Result<void> add(std::string_view path);

  struct State;

 private:
  explicit DirWatcher(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tw::platform
