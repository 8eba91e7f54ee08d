/*
 * Keeps opened databases in one map behind one mutex, with a background thread that wakes to drop
 * the idle ones. purge takes no lock, so its callers hold mutex_. The first insert starts the
 * thread; the destructor stops and joins it.
 */
#include "core/kdbx/sessions.h"

namespace tw::kdbx {

void SessionStore::purge() {
  const auto now = clock_();
  std::erase_if(sessions_, [&](const auto& item) {
    const auto& s = item.second;
    // A session last used later than now stays; one idle for exactly 600 seconds goes.
    return s.last_use <= now && now - s.last_use >= kSessionIdle;
  });
}

SessionStore::~SessionStore() {
  timer_.request_stop();
  if (timer_.joinable()) timer_.join();
}

void SessionStore::start_timer() {
  if (timer_.joinable()) return;
  timer_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      // The wait gives up the mutex while asleep; with a predicate that is false, it ends on the
      // timeout or the stop request.
      timer_wake_.wait_for(lock, stop, purge_every_, [] { return false; });
      if (!stop.stop_requested()) purge();
    }
  });
}

void SessionStore::insert(std::uint64_t number, Database db, std::string owner) {
  std::lock_guard lock(mutex_);
  start_timer();
  purge();
  sessions_[number] = Session{std::make_unique<Database>(std::move(db)), std::move(owner), clock_()};
}

void SessionStore::close(std::uint64_t number, std::string_view owner) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(number);
  if (it != sessions_.end() && it->second.owner == owner) sessions_.erase(it);
}

void SessionStore::close_window(std::string_view owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [&](const auto& item) { return item.second.owner == owner; });
}

void SessionStore::purge_now() {
  std::lock_guard lock(mutex_);
  purge();
}

std::size_t SessionStore::size() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

SessionStore& kdbx_sessions() {
  static SessionStore store;
  return store;
}

}  // namespace tw::kdbx
