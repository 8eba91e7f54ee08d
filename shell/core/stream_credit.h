#pragma once
// End-to-end back-pressure for byte channels: the page grants a stream credit as it consumes it.
//
// A host may hand a channel's bytes to a reader that buffers what the page has not read yet
// (WebKit pulls a scheme response's body as fast as it can and keeps the rest in the program),
// so the channel's own bound alone does not bound memory. Each streamed answer therefore names
// its stream (`kStreamIdHeader`) and the window it may run ahead of the page
// (`kStreamWindowHeader`); the page tells the back end how many bytes it has consumed in all,
// with the built-in request `kCreditCommand` {"id": N, "consumed": bytes}, and the host sends at
// most `window` bytes beyond that.
//
// Credit is checked: only the window that opened a stream may grant it credit (the host knows
// the calling window from where the request came from, never from the request), a stream that
// has ended or that another window opened is unknown, and a page cannot claim to have consumed
// more than it was sent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/core/command.h"

namespace tw::shell {

// How far a stream may run ahead of the page. 8 MiB keeps a fast reader near the GTK shell's
// full rate (about twice what 4 MiB gives: a grant's round trip must finish before the page
// has read the other half) while a paused page leaves at most that much in the program.
inline constexpr std::uint64_t kStreamWindow = 8u << 20;
inline constexpr const char* kStreamIdHeader = "X-Tw-Stream";
inline constexpr const char* kStreamWindowHeader = "X-Tw-Stream-Window";
// The request path under the command channel (ipc://localhost/… and /ipc/…).
inline constexpr std::string_view kCreditCommand = "__channel/credit";

// The credit of one stream. Used from any thread.
class StreamCredit {
 public:
  explicit StreamCredit(std::uint64_t window = kStreamWindow) : window_(window) {}

  std::uint64_t window() const { return window_; }
  // The bytes the host may send now.
  std::uint64_t available() const;
  // The host is about to hand `n` bytes to the page (recorded before they leave, so a page
  // that reads them at once never reports more than was sent).
  void sent(std::uint64_t n);
  // The page has consumed `total` bytes of the stream in all. Reports may arrive out of order:
  // an older, smaller total changes nothing. More than was sent is refused.
  Result<void> consumed(std::uint64_t total);
  // Called, outside the credit's lock and from the granting thread, whenever credit grows.
  void set_credit_callback(std::function<void()> fn);

 private:
  const std::uint64_t window_;
  mutable std::mutex mu_;
  std::uint64_t sent_ = 0, consumed_ = 0;
  std::function<void()> on_credit_;
};

// The streams of one host that may be granted credit. A stream is listed while something holds
// its credit (the host's reading end); once that is gone its id is unknown.
class StreamRegistry {
 public:
  // Lists a stream the window `window` opened; returns its id.
  std::uint64_t add(std::string window, const std::shared_ptr<StreamCredit>& credit);
  // Answers the credit request of `window`: body {"id": N, "consumed": bytes}. Never throws.
  Result<Reply> credit(std::string_view window, std::string_view body);

 private:
  struct Entry {
    std::string window;
    std::weak_ptr<StreamCredit> credit;
  };
  std::mutex mu_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Entry> streams_;
};

}  // namespace tw::shell
