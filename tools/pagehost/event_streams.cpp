/*
 * Hands the events queued per window in the shared hub to whoever streams them, with one current
 * stream per window. open gives a stream its id, next blocks until the hub's callback marks the
 * window ready, and close ends it. One mutex guards the stream state, and hub calls are made after
 * releasing it, because wake takes the same mutex.
 */
#include "tools/pagehost/event_streams.h"

#include <fmt/format.h>

namespace tw::pagehost {

EventStreams::EventStreams() : hub_([this](const std::string& window) { wake(window); }) {}

std::uint64_t EventStreams::open(const std::string& window) {
  std::uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = ++last_id_;
    current_[window] = id;
  }
  cv_.notify_all();  // ends an older stream of the same window
  if (gone_) gone_->opened(window);
  hub_.add_window(window);
  return id;
}

std::optional<shell::EventHub::Batch> EventStreams::next(const std::string& window,
                                                         std::uint64_t id,
                                                         std::chrono::seconds idle) {
  {
    std::unique_lock lock(mu_);
    auto mine = [&] {
      auto it = current_.find(window);
      return it != current_.end() && it->second == id;
    };
    cv_.wait_for(lock, idle, [&] { return stopping_ || !mine() || ready_.contains(window); });
    if (stopping_ || !mine()) return std::nullopt;
    // Cleared before the take: an event arriving between the two marks the window again, so the
    // following call returns at once instead of waiting.
    ready_.erase(window);
  }
  return hub_.take(window);
}

void EventStreams::close(const std::string& window, std::uint64_t id) {
  {
    std::lock_guard lock(mu_);
    auto it = current_.find(window);
    // When a reload opens stream 2 before stream 1 closes, close with id 1 finds 2 here and leaves
    // the newer stream alone.
    if (it == current_.end() || it->second != id) return;
    current_.erase(it);
    ready_.erase(window);
    // A window the back end opened stays while its page reconnects.
    if (pinned_.contains(window)) return;
  }
  hub_.remove_window(window);
  if (gone_) gone_->gone(window);
}

void EventStreams::pin(const std::string& window) {
  {
    std::lock_guard lock(mu_);
    pinned_.insert(window);
  }
  hub_.add_window(window);
}

void EventStreams::unpin(const std::string& window) {
  {
    std::lock_guard lock(mu_);
    pinned_.erase(window);
    // With no current id left, next ends the stream, and its later close returns early without
    // removing the window again.
    current_.erase(window);
    ready_.erase(window);
  }
  cv_.notify_all();
  hub_.remove_window(window);
}

void EventStreams::stop_all() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

void EventStreams::wake(const std::string& window) {
  {
    std::lock_guard lock(mu_);
    // Kept as a mark, so an event that comes while no one waits still ends the next wait.
    ready_.insert(window);
  }
  cv_.notify_all();
}

// Names come from the program, but a line break must never split a field.
std::string sse_event(const shell::Event& ev) {
  std::string name;
  for (char c : ev.name)
    if (c != '\r' && c != '\n') name += c;
  return fmt::format("event: {}\ndata: {}\n\n", name, ev.payload_json);
}

}  // namespace tw::pagehost
