#pragma once
// Folder watching for the panels: the folders on screen are watched (not their sub-folders),
// every changed item's path goes into the program's change channel, and the coalescing
// thread turns that stream into `dir-changed` events, one per quarter second of a burst.
//
//   watch_dirs ──> DirWatcher ──(notification thread: watch_event_handler)──> change channel
//   change channel ──(change_coalescer thread)──> the changed paths, to every window
//
// What the page hears leaves through two functions (the program sends them as its declared
// events), which may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/fs/place.h"
#include "platform/watch.h"

namespace tw::watch {

// A batch of changed paths, each once (`dir-changed` for the page).
using ChangedFn = std::function<void(const std::vector<std::string>& paths)>;
// A program file whose scan badge no longer holds (`scan-badge-invalidated` for the page).
using BadgeFn = std::function<void(const std::string& path)>;

// --- the change channel: unbounded, many senders, one receiver --------------------------------

namespace detail {
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> items;
  std::size_t senders = 0;
};
}  // namespace detail

// A sending end. Copies are further sending ends; the channel closes when the last one goes.
class ChangeSender {
 public:
  explicit ChangeSender(std::shared_ptr<detail::ChannelState> state);
  ChangeSender(const ChangeSender& other);
  ChangeSender(ChangeSender&& other) noexcept = default;
  ChangeSender& operator=(ChangeSender other) noexcept;
  ~ChangeSender();

  // Never blocks.
  void send(std::string path) const;

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

class ChangeReceiver {
 public:
  explicit ChangeReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

  struct Received {
    enum class Status { item, timeout, closed } status;
    std::string path;
  };
  // The next path, waiting until `deadline` (not at all when it has passed: then the answer is
  // a time-out even when paths are waiting). Closed once no sender is left and all is taken.
  Received receive_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

std::pair<ChangeSender, ChangeReceiver> make_change_channel();

// --- the coalescing thread ---------------------------------------------------------------------

struct CoalescerTiming {
  // A batch is emitted this long after its first path, however many follow.
  std::chrono::milliseconds window{250};
  // The longest wait while no batch is pending.
  std::chrono::milliseconds idle{std::chrono::hours(1)};
};

// Runs until the channel closes: gathers paths (each once) and hands the batch, in order, to
// `changed` when its window ends.
void change_coalescer(ChangeReceiver receiver, const ChangedFn& changed,
                      CoalescerTiming timing = {});

// --- scan badges -------------------------------------------------------------------------------

// Set the first time the page asks for scan badges; nothing clears it.
void set_scan_badges_wanted();
bool scan_badges_wanted();

// --- watching ----------------------------------------------------------------------------------

// One notification of the watcher: an error is dropped; a created, changed or removed program
// file ("*.exe") goes to `badge_invalidated` when `badges_wanted`; every path goes into the
// channel.
void watch_event_handler(const platform::DirChange& change, const ChangeSender& sender,
                         const BadgeFn& badge_invalidated, bool badges_wanted);

// The folders of a `watch_dirs` call that get a watch, in order: the local places, normalised;
// remote locations, paths into archives and texts that are no absolute local path are left out.
std::vector<std::string> watch_targets(const std::vector<fs::Place>& paths);

// The folder watcher of a program (it lives in the program's managed states).
class FolderWatch {
 public:
  // Replaces the whole watcher by one that watches `paths` (see `watch_targets`). A folder that
  // cannot be watched (missing, no access, the system's limit of watches reached) does not stop
  // the others; the call then fails naming each such folder and why, with the watches that
  // could be made in place. A watcher that cannot be made leaves none (and fails). The new
  // watches are in place before the old watcher ends. Without a channel (before the set-up
  // step) nothing changes. Waits for the notification thread: never on the main thread.
  Result<void> watch_dirs(const std::vector<fs::Place>& paths,
                          const std::optional<ChangeSender>& sender,
                          const BadgeFn& badge_invalidated);
  // Ends the watches for good: a later or unfinished `watch_dirs` leaves none in place, so no
  // sending end of its channel stays with this watcher. Waits for the notification thread.
  void stop();

 private:
  std::mutex mu_;  // held only while the watcher is swapped
  bool stopped_ = false;
  std::unique_ptr<platform::DirWatcher> watcher_;
};

}  // namespace tw::watch
