/*
 * Carries changed paths from the folder watcher's notifications to a callback that receives them
 * in batches. The watcher's callback puts paths into a queue guarded by a mutex, and the
 * coalescing loop takes them out, gathers them in a set and emits the set when its time window
 * ends. The queue counts its sending ends, and the loop finishes once that count is zero and the
 * queue is empty. The installed watcher holds a sending end of its own, so it has to be stopped or
 * replaced before the channel can close.
 */
#include "core/watch/watch.h"

#include <fmt/format.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/utf8.h"
#include "core/fs/place.h"

namespace tw::watch {

// --- channel -----------------------------------------------------------------------------------

ChangeSender::ChangeSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
  // The count is changed under the same mutex that the receiver's wait condition reads it with.
  std::lock_guard lock(state_->mu);
  ++state_->senders;
}

// Goes through the main constructor so that the copy is counted too; `other` must not have been
// moved from.
ChangeSender::ChangeSender(const ChangeSender& other) : ChangeSender(other.state_) {}

ChangeSender& ChangeSender::operator=(ChangeSender other) noexcept {
  // The parameter leaves with the former state, and its destructor takes that sending end off the
  // count. Assigning a sender to itself works too, as the parameter is a separate copy.
  std::swap(state_, other.state_);
  return *this;
}

ChangeSender::~ChangeSender() {
  // A moved-from sender holds no state and was not counted separately, so it has nothing to give
  // back.
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  // A receiver may be asleep with an empty queue, and no later send would wake it. The lock is
  // released before `state_` is destroyed, so the mutex outlives its guard even when this is the
  // last owner.
  if (--state_->senders == 0) state_->cv.notify_all();
}

void ChangeSender::send(std::string path) const {
  {
    std::lock_guard lock(state_->mu);
    state_->items.push_back(std::move(path));
  }
  // Notified after the lock is released, so the woken receiver need not wait for this thread to
  // let go of it.
  state_->cv.notify_one();
}

ChangeReceiver::Received ChangeReceiver::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  using Status = Received::Status;
  std::unique_lock lock(state_->mu);
  // Tested before the queue: otherwise a steady stream of paths would keep yielding items after
  // the deadline and put off the coalescer's batch without end.
  if (std::chrono::steady_clock::now() >= deadline) return {Status::timeout, {}};
  state_->cv.wait_until(lock, deadline,
                        [&] { return !state_->items.empty() || state_->senders == 0; });
  // Waiting items come before the closed state, so paths sent just before the last sender went are
  // still delivered.
  if (!state_->items.empty()) {
    Received r{Status::item, std::move(state_->items.front())};
    state_->items.pop_front();
    return r;
  }
  return {state_->senders == 0 ? Status::closed : Status::timeout, {}};
}

std::pair<ChangeSender, ChangeReceiver> make_change_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  // The temporary sender is moved into the pair, not copied, so the channel starts with a count of
  // one.
  return {ChangeSender(state), ChangeReceiver(state)};
}

// --- coalescer ---------------------------------------------------------------------------------

void change_coalescer(ChangeReceiver receiver, const ChangedFn& changed, CoalescerTiming timing) {
  using Clock = std::chrono::steady_clock;
  using Status = ChangeReceiver::Received::Status;
  std::set<std::string> batch;
  std::optional<Clock::time_point> deadline;
  for (;;) {
    // With a batch pending the wait ends at that batch's fixed deadline; otherwise it lasts one
    // idle period from now.
    auto r = receiver.receive_until(deadline ? *deadline : Clock::now() + timing.idle);
    if (r.status == Status::closed) return;
    if (r.status == Status::item) {
      batch.insert(std::move(r.path));
      // Only the first path sets the deadline. With a 250 ms window, paths at 0, 100 and 240 ms go
      // out together at about 250 ms.
      if (!deadline) deadline = Clock::now() + timing.window;
      continue;
    }
    if (batch.empty()) continue;  // an idle wake-up
    const std::vector<std::string> paths(batch.begin(), batch.end());
    // Both are reset before the callback runs, so an exception from it leaves a clean start for
    // the next batch. Paths that arrive meanwhile wait in the channel.
    batch.clear();
    deadline.reset();
    try {
      changed(paths);
    } catch (...) {
      // A failed emit loses this batch only.
    }
  }
}

namespace {

std::atomic<bool> g_scan_badges_wanted{false};

}  // namespace

void set_scan_badges_wanted() { g_scan_badges_wanted.store(true); }
bool scan_badges_wanted() { return g_scan_badges_wanted.load(); }

// --- watching ----------------------------------------------------------------------------------

namespace {

// The name's extension (after its last dot, where that dot is not the first character) is
// "exe" in any ASCII case.
bool names_program_file(std::string_view path) {
  // Without a slash `rfind` gives npos, and adding one wraps to zero, so the whole text is the
  // name.
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 'e' && lower(ext[1]) == 'x' && lower(ext[2]) == 'e';
}

}  // namespace

void watch_event_handler(const platform::DirChange& change, const ChangeSender& sender,
                         const BadgeFn& badge_invalidated, bool badges_wanted) {
  if (change.error) return;
  std::string path = utf8_lossy(change.path);
  // The badge callback comes first because the send below moves `path` away.
  if (badges_wanted && change.kind != platform::ChangeKind::other && names_program_file(path))
    badge_invalidated(path);
  sender.send(std::move(path));
}

std::vector<std::string> watch_targets(const std::vector<fs::Place>& paths) {
  std::vector<std::string> out;
  for (const fs::Place& p : paths) {
    // Only local folders have a watch: the seam's own reading of the text decides.
    if (p.is_local()) out.push_back(p.where.text);
  }
  return out;
}

Result<void> FolderWatch::watch_dirs(const std::vector<fs::Place>& paths,
                                     const std::optional<ChangeSender>& sender,
                                     const BadgeFn& badge_invalidated) {
  std::vector<std::string> targets = watch_targets(paths);
  // This is a success that leaves the present watcher untouched, unlike an empty folder list,
  // which replaces it.
  if (!sender) return {};
  auto watcher = platform::DirWatcher::create(
      [sender = *sender, badge_invalidated](const platform::DirChange& change) {
        // The flag is read for each notification, so a watcher made before badges were wanted
        // reports them afterwards.
        watch_event_handler(change, sender, badge_invalidated, scan_badges_wanted());
      });
  std::unique_ptr<platform::DirWatcher> fresh;
  std::string failures;
  if (watcher) {
    fresh = std::move(*watcher);
    for (const std::string& folder : targets) {
      if (auto added = fresh->add(folder); !added) {
        if (!failures.empty()) failures += "; ";
        failures += fmt::format("cannot watch {}: {}", folder, added.error().message);
      }
    }
  } else {
    // `fresh` stays null here, so the exchange below still removes the former watcher.
    failures = "folders cannot be watched: " + watcher.error().message;
  }
  std::unique_ptr<platform::DirWatcher> old;
  {
    std::lock_guard lock(mu_);
    // Once stopped, the fresh watcher ends at once instead of taking the place.
    old = stopped_ ? std::move(fresh) : std::exchange(watcher_, std::move(fresh));
  }
  // `old` ends its watches here, outside the lock.
  if (!failures.empty()) return fail(std::move(failures));
  return {};
}

void FolderWatch::stop() {
  std::unique_ptr<platform::DirWatcher> old;
  {
    std::lock_guard lock(mu_);
    // Set under the lock that guards the swap: a concurrent `watch_dirs` has either installed its
    // watcher already, and it is taken out here, or finds the flag set and drops it. The watcher
    // taken out is destroyed after the lock is released.
    stopped_ = true;
    old = std::move(watcher_);
  }
}

}  // namespace tw::watch
