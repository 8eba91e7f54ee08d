#pragma once
// The one cancel token of every cancellable call: listings, scans, backend operations, jobs.
//
// A `CancelSource` raises its token; any number of `CancelToken` copies observe it (a copy is
// two shared pointers). A source can be linked to other tokens, so a job's token is raised with
// its window's or the program's. A raised token never goes back. A token wakes blocking waits
// (`wait`, `sleep_for`) and runs callbacks (`on_cancel`) at the moment it is raised, so nothing
// has to poll it on a timer.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stop_token>
#include <utility>

namespace tw {

// A callback registered with `CancelToken::on_cancel`; destroying it unregisters the callback
// (waiting for a call that runs on another thread to end).
class CancelCallback {
 public:
  CancelCallback() = default;
  CancelCallback(CancelCallback&&) noexcept = default;
  CancelCallback& operator=(CancelCallback&&) noexcept = default;

 private:
  friend class CancelToken;
  std::unique_ptr<std::stop_callback<std::function<void()>>> callback_;
};

class CancelToken {
 public:
  // A token that nothing can raise.
  CancelToken() = default;

  bool cancelled() const noexcept { return stop_.stop_requested(); }
  // False for a token that nothing can raise any more (a default token, or one whose sources
  // are all gone without raising it).
  bool can_cancel() const noexcept { return stop_.stop_possible(); }

  // Calls `fn` once when the token is raised: at once on this thread when it already is, else on
  // the thread that raises it. `fn` must be quick and must not throw.
  [[nodiscard]] CancelCallback on_cancel(std::function<void()> fn) const;

  // Waits on `cv` (with `lock` held) until `pred` holds or the token is raised; answers pred().
  template <class Lock, class Pred>
  bool wait(std::condition_variable_any& cv, Lock& lock, Pred pred) const {
    return cv.wait(lock, stop_, std::move(pred));
  }
  template <class Lock, class Rep, class Period, class Pred>
  bool wait_for(std::condition_variable_any& cv, Lock& lock,
                std::chrono::duration<Rep, Period> timeout, Pred pred) const {
    return cv.wait_for(lock, stop_, timeout, std::move(pred));
  }

  // Sleeps for `timeout` or until the token is raised; true when it was raised.
  bool sleep_for(std::chrono::nanoseconds timeout) const;

  // For calls that take the standard library's token.
  const std::stop_token& stop_token() const noexcept { return stop_; }

 private:
  friend class CancelSource;
  CancelToken(std::stop_token stop, std::shared_ptr<const void> links)
      : stop_(std::move(stop)), links_(std::move(links)) {}

  std::stop_token stop_;
  // The links of the source to its parents: they live as long as any copy of the source or of
  // its tokens, so a token held only by running work is still raised with its parents.
  std::shared_ptr<const void> links_;
};

class CancelSource {
 public:
  // A fresh source, not raised.
  CancelSource() = default;
  // A fresh source that is raised when any of `parents` is (at once if one already is).
  explicit CancelSource(std::initializer_list<CancelToken> parents);

  CancelToken token() const { return CancelToken(source_.get_token(), links_); }
  // Raises the token; true for the one call that raised it.
  bool cancel() noexcept { return source_.request_stop(); }
  bool cancelled() const noexcept { return source_.stop_requested(); }

 private:
  std::stop_source source_;
  std::shared_ptr<const void> links_;
};

}  // namespace tw
