#pragma once
// What both hosts (the GTK shell's command channel and the loopback page host) do alike with a
// request body: the one limit on its size, and the reading of window-operation arguments.
//
// A body over the limit is refused before it is read, with `kBodyTooLargeText`.
//
// 256 MiB: the editor opens documents of up to 64 MiB and saves them through a command as JSON
// text, where every line break, quote and backslash takes two bytes and a control character
// six, so the body of a large document can be several times its size; the image editor's
// layers travel as Base64 text of pictures it accepts up to 256 MiB. Anything larger is no
// request of the pages.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tw::shell {

inline constexpr std::size_t kMaxRequestBody = std::size_t{256} << 20;

inline constexpr const char* kBodyTooLargeText =
    "the request body is too large: a request may carry at most 256 MiB";

// The part of a body read on the thread that received the request; the rest of a larger body is
// read on a pool thread (the GTK main loop must not spend its time copying megabytes).
inline constexpr std::size_t kBodyReadAsideFrom = std::size_t{64} << 10;

// Requests handed on in the order they arrived while some of their bodies are still being read
// elsewhere: each request takes a ticket on arrival, and the step that hands it on runs only
// after the steps of every earlier ticket have run. A step runs on the thread that reports its
// ticket ready (the one that completes the run of waiting steps runs them all).
class ArrivalOrder {
 public:
  using Step = std::function<void()>;

  std::uint64_t take();
  // The request of `ticket` may be handed on by `step`.
  void ready(std::uint64_t ticket, Step step);

 private:
  std::mutex mu_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t next_to_run_ = 0;
  std::map<std::uint64_t, Step> waiting_;
  bool running_ = false;
};

// The arguments of the window operation `op` (kebab case): an empty body is no arguments, else
// the body must be a JSON object. Never throws, whatever the body holds.
Result<json> window_operation_arguments(std::string_view op, std::string_view body);

}  // namespace tw::shell
