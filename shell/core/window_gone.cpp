/*
 * Keeps the callbacks waiting for windows to end and the set of labels already gone. `subscribe`
 * either files a callback or, for a label in that set, runs it at once; `gone` marks the label,
 * collects the callbacks due under the lock and runs them after releasing it. Handles hold the
 * shared state weakly, so ending one after the hub is destroyed does nothing.
 */
#include "shell/core/window_gone.h"

#include <utility>
#include <vector>

namespace tw::shell {

struct WindowGone::Subscription::State {
  struct Once {
    std::string window;
    Callback fn;
  };
  // Both maps draw ids from one counter, so an id is in at most one of them; erasing one that has
  // already been called is harmless.
  void unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mu);
    once.erase(id);
    every.erase(id);
  }

  std::mutex mu;
  std::uint64_t last_id = 0;
  std::map<std::uint64_t, Once> once;
  std::map<std::uint64_t, std::function<void(const std::string&)>> every;
  std::set<std::string, std::less<>> gone;
};

WindowGone::WindowGone() : state_(std::make_shared<State>()) {}

WindowGone::Subscription::Subscription(Subscription&& other) noexcept
    : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {
  other.owner_.reset();
}

WindowGone::Subscription& WindowGone::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::move(other.owner_);
    other.owner_.reset();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void WindowGone::Subscription::reset() {
  if (auto owner = owner_.lock()) owner->unsubscribe(id_);
  owner_.reset();
}

WindowGone::Subscription WindowGone::subscribe(std::string_view window, Callback fn) {
  {
    // The check and the filing share one lock, so a `gone` on another thread cannot fall between
    // them and leave the callback waiting for an end already reported.
    std::lock_guard lock(state_->mu);
    if (!state_->gone.contains(window)) {
      const std::uint64_t id = ++state_->last_id;
      state_->once.emplace(id, State::Once{std::string(window), std::move(fn)});
      return Subscription(state_, id);
    }
  }
  if (fn) fn();
  return Subscription();
}

WindowGone::Subscription WindowGone::subscribe_every(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(state_->mu);
  const std::uint64_t id = ++state_->last_id;
  state_->every.emplace(id, std::move(fn));
  return Subscription(state_, id);
}

void WindowGone::opened(std::string_view window) {
  std::lock_guard lock(state_->mu);
  if (auto it = state_->gone.find(window); it != state_->gone.end()) state_->gone.erase(it);
}

void WindowGone::gone(std::string_view window) {
  std::vector<Callback> due;
  std::vector<std::function<void(const std::string&)>> every;
  const std::string label(window);
  {
    std::lock_guard lock(state_->mu);
    // The label stays in the set until `opened` removes it, so a label used again needs that call
    // before its next end is heard.
    if (!state_->gone.insert(label).second) return;
    for (auto it = state_->once.begin(); it != state_->once.end();) {
      if (it->second.window == window) {
        due.push_back(std::move(it->second.fn));
        it = state_->once.erase(it);
      } else {
        ++it;
      }
    }
    // Copied, not moved, because these registrations stay for later windows; a callback may then
    // end its own registration while the copies are being run.
    for (const auto& [id, fn] : state_->every) every.push_back(fn);
  }
  for (auto& fn : due)
    if (fn) fn();
  for (auto& fn : every)
    if (fn) fn(label);
}

bool WindowGone::is_gone(std::string_view window) const {
  std::lock_guard lock(state_->mu);
  return state_->gone.contains(window);
}

}  // namespace tw::shell
