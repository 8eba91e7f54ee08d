#pragma once
// Who must hear that a window is gone: work tied to one window (a question only its page can
// answer, a cancel token, temporary copies its viewer reads) registers for that window's end and
// is called once when it goes. The hosts tell it: a window destroyed, or its page ended (the web
// process of the GTK shell, the event stream of the loopback page host).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tw::shell {

class WindowGone {
 public:
  using Callback = std::function<void()>;

  // Ends its registration when it is destroyed or reset: from then on it is not called. A call
  // already under way on another thread (the window went at that moment) is not waited for, so
  // what a callback reaches must stay valid on its own (held by a shared pointer, or living as
  // long as the host). It may outlive the hub.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset();

   private:
    friend class WindowGone;
    struct State;
    Subscription(std::weak_ptr<State> owner, std::uint64_t id)
        : owner_(std::move(owner)), id_(id) {}
    std::weak_ptr<State> owner_;
    std::uint64_t id_ = 0;
  };

  WindowGone();
  WindowGone(const WindowGone&) = delete;
  WindowGone& operator=(const WindowGone&) = delete;

  // Calls `fn` once when `window` goes. For a window that is gone already, `fn` runs at once, on
  // this thread, before `subscribe` returns; the handle then has nothing left to end.
  [[nodiscard]] Subscription subscribe(std::string_view window, Callback fn);
  // Calls `fn` with the label of every window that goes, for as long as the handle lives.
  [[nodiscard]] Subscription subscribe_every(std::function<void(const std::string&)> fn);

  // A window of this label is there (again): later registrations wait for its end.
  void opened(std::string_view window);
  // The window is gone: its registrations are called once each and dropped. Called with no lock
  // of the caller that a callback may take. A second report of the same end calls nobody.
  void gone(std::string_view window);

  bool is_gone(std::string_view window) const;

 private:
  using State = Subscription::State;
  std::shared_ptr<State> state_;
};

}  // namespace tw::shell
