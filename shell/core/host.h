#pragma once
// What the back end needs of the windowing host: events to the pages, the window list, and the
// few windows and message boxes the back end opens for itself. The GTK shell implements it for
// real windows; the loopback page host for its event stream and virtual windows.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tw::shell {

// One event as the pages receive it: name and payload, the payload written once as JSON text.
struct Event {
  std::string name;
  std::string payload_json;
};

// A window the back end opens for itself (a confirm window): what the page is and how the
// window behaves. Sizes are logical pixels.
struct WindowRequest {
  std::string label;
  // Path of the page within the page origin, e.g. "confirm.html".
  std::string page;
  std::string title;
  double width = 800, height = 600;
  bool resizable = true;
  // Made hidden; the page shows it (through a command that calls `present_window`).
  bool visible = true;
  // Kept above other windows and given a taskbar entry of its own: for a window without owner.
  bool always_on_top = false;
  bool skip_taskbar = false;
  // The window it belongs to (kept above it, and closed with it), by label.
  std::optional<std::string> owner;
  // Profile subfolder of the web views' data folder ("webview"); empty: the host's default.
  std::string webview_folder;
};

// Where a window goes and how large it becomes; what is absent stays as it is.
struct WindowLayout {
  // Inner size, logical pixels.
  std::optional<std::pair<double, double>> inner_size;
  // Top-left corner of the frame, logical pixels.
  std::optional<std::pair<double, double>> position;
  // Centre the window on its monitor (when no position is given).
  bool center = false;
};

// A window's frame: top-left corner and outer size, logical pixels.
struct WindowGeometry {
  double x = 0, y = 0, width = 0, height = 0;
};

// A system message box that asks one question and waits for the answer.
struct MessageBoxRequest {
  enum class Buttons { YesNo, OkCancel };
  std::string title;
  std::string text;
  Buttons buttons = Buttons::YesNo;
  // The window it belongs to, by label; none: a box of its own, brought to the front.
  std::optional<std::string> owner;
};

// What happens to a window, as the program's window-event handler sees it.
struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed };
  Kind kind = Kind::CloseRequested;
  std::string label;
  // The window's web process has ended: its page can answer nothing any more.
  bool page_gone = false;
};
// Answers whether a requested close may happen (ignored for other kinds of events).
using WindowEventHandler = std::function<bool(const WindowEvent&)>;

class Host {
 public:
  virtual ~Host() = default;
  // Both may be called from any thread; delivery to each window keeps the order of emission.
  virtual void emit(std::string_view event, const json& payload) = 0;
  virtual void emit_to(std::string_view window, std::string_view event, const json& payload) = 0;
  // Labels of the open windows.
  virtual std::vector<std::string> window_labels() = 0;

  // The back end's own window operations. Any thread may call them; off the main thread they
  // run on the main loop in the order they were asked, and those that answer something make
  // their caller wait for the answer. A host without windows refuses `open_window`, ignores the
  // changes and answers a message box with its default button (No or Cancel).
  virtual Result<void> open_window(const WindowRequest& request);
  // Destroys the window at once: no close guard is asked.
  virtual void destroy_window(std::string_view label);
  // A disabled window takes no input (it owns a question that must be answered first).
  virtual void set_window_enabled(std::string_view label, bool enabled);
  virtual void layout_window(std::string_view label, const WindowLayout& layout);
  // Restores the window when minimised, shows it and gives it the keyboard focus.
  virtual void present_window(std::string_view label);
  virtual std::optional<WindowGeometry> window_geometry(std::string_view label);
  // True only when the user chose Yes or OK.
  virtual bool message_box(const MessageBoxRequest& request);
  // Installs the program's window-event handler (the close guard); called once, at set-up.
  virtual void set_window_event_handler(WindowEventHandler handler);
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
