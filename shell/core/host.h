#pragma once
// What the back end needs of the windowing host: events to the pages and the window list.
// The GTK shell implements it for real windows; the loopback page host for its event stream.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"

namespace tw::shell {

// One event as the pages receive it: name and payload, the payload written once as JSON text.
struct Event {
  std::string name;
  std::string payload_json;
};

class Host {
 public:
  virtual ~Host() = default;
  // Both may be called from any thread; delivery to each window keeps the order of emission.
  virtual void emit(std::string_view event, const json& payload) = 0;
  virtual void emit_to(std::string_view window, std::string_view event, const json& payload) = 0;
  // Labels of the open windows.
  virtual std::vector<std::string> window_labels() = 0;
};

// Per-window event queues shared by both hosts. `emit` writes the payload once and appends it
// to the queue of every target window; the first event into an empty queue asks the window's
// drain to be scheduled, and the drain takes the whole queue in order.
class EventHub {
 public:
  using Batch = std::vector<std::shared_ptr<const Event>>;
  // Schedules a drain of `window` (on the host's main loop); called with no lock held.
  using DrainRequest = std::function<void(const std::string& window)>;

  explicit EventHub(DrainRequest request_drain);

  void add_window(const std::string& label);
  void remove_window(const std::string& label);
  std::vector<std::string> windows() const;

  void emit(std::string_view event, const json& payload);
  void emit_to(std::string_view window, std::string_view event, const json& payload);

  // Takes everything queued for `window`, in order of emission.
  Batch take(const std::string& window);

 private:
  void push(const std::string& window, const std::shared_ptr<const Event>& ev);

  DrainRequest request_drain_;
  mutable std::mutex mu_;
  struct Queue {
    Batch items;
  };
  std::unordered_map<std::string, Queue> queues_;
  std::vector<std::string> order_;
};

}  // namespace tw::shell
