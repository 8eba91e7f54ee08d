#pragma once
// Change notifications for folders: the entries of each watched folder (not those of its
// sub-folders) report being created, changed or removed. A watcher owns its watches and one
// notification thread that calls the handler; dropping the watcher ends both.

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

// Called on the watcher's notification thread, one notification at a time. It must not block
// and must not drop the watcher that calls it.
using DirChangeHandler = std::function<void(const DirChange&)>;

class DirWatcher {
 public:
  // Sets up the facility and starts the notification thread.
  static Result<std::unique_ptr<DirWatcher>> create(DirChangeHandler handler);
  // Ends every watch and the thread; a handler call in progress finishes first.
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Watches the entries of the folder `path` (a final link is followed). Fails for a missing
  // folder, a file or a folder that may not be read.
  Result<void> add(std::string_view path);

  struct State;

 private:
  explicit DirWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tw::platform
