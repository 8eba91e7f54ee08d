#pragma once
// The page host's event streams: the events the back end emits, per window, for the pages'
// Server-Sent Events connections (GET /events).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "shell/core/host.h"

namespace tw::pagehost {

// The event streams of the connected windows over the shared per-window queues. A window is
// registered while its stream is connected; a new stream for the same label (a reloaded page)
// takes over and the older one ends.
class EventStreams {
 public:
  EventStreams();

  shell::EventHub& hub() { return hub_; }

  // Registers a stream of `window`; its id names it for next() and close().
  std::uint64_t open(const std::string& window);

  // Waits up to `idle` for events of `window`; an empty batch means nothing came. Nothing at
  // all means the stream must end (taken over, or the host stops).
  std::optional<shell::EventHub::Batch> next(const std::string& window, std::uint64_t id,
                                             std::chrono::seconds idle);

  void close(const std::string& window, std::uint64_t id);

  // A window that exists whether or not its page is connected (the back end opened it).
  void pin(const std::string& window);
  // Its end: the window is gone and its stream ends.
  void unpin(const std::string& window);

  void stop_all();

  // Where a window's page is reported there (its stream opens) and gone (the stream of a window
  // the back end did not open ends); set once, before the first stream.
  void report_to(shell::WindowGone* gone) { gone_ = gone; }

 private:
  void wake(const std::string& window);

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::uint64_t> current_;
  std::set<std::string> ready_;
  std::set<std::string> pinned_;
  std::uint64_t last_id_ = 0;
  bool stopping_ = false;
  shell::EventHub hub_;
  shell::WindowGone* gone_ = nullptr;
};

// One event in the stream's form ("event: <name>" / "data: <payload>").
std::string sse_event(const shell::Event& ev);

}  // namespace tw::pagehost
