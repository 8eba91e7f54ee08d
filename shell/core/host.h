#pragma once
// What the back end needs of the windowing host: events to the pages, the window list, and the
// few windows and message boxes the back end opens for itself. The GTK shell implements it for
// real windows; the loopback page host for its event stream and virtual windows.

#include <chrono>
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
#include "base/secret_text.h"
#include "shell/core/window_gone.h"

namespace tw::shell {

// How long a secret stays on the clipboard.
inline constexpr std::chrono::seconds kSecretClipboardLifetime{30};
// The clipboard target that tells clipboard managers the text is a secret, and its value.
inline constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";
inline constexpr std::string_view kPasswordManagerHintSecret = "secret";

// One event as the pages receive it: name and payload, the payload written once as JSON text.
struct Event {
  std::string name;
  std::string payload_json;
};

// An opaque colour.
struct WindowColour {
  unsigned char r = 0, g = 0, b = 0;
  bool operator==(const WindowColour&) const = default;
};

// A window the back end opens for itself (a confirm window, a viewer window): what the page is
// and how the window behaves. Sizes are logical pixels.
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
  // Top-left corner; none: the window system places the window (centred).
  std::optional<std::pair<double, double>> position;
  // Smallest inner size the user may make it; 0: no limit of the window's own.
  double min_width = 0, min_height = 0;
  // Without the system's frame: the page draws its own title bar.
  bool frameless = true;
  // The colour of the window and its web view before and under the page; none: the host's.
  std::optional<WindowColour> background;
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

// Where a window is, in logical pixels, and the monitor it is on.
struct WindowScreen {
  // The frame's top-left corner; none where the window system does not tell it.
  std::optional<std::pair<double, double>> position;
  double scale = 1;
  // The monitor's work area and its scale factor; none when it cannot be read.
  std::optional<WindowGeometry> monitor;
  double monitor_scale = 1;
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

// A system file or folder chooser, owned by the calling window.
struct PickerRequest {
  enum class Kind { OpenFile, OpenFiles, Folder, Save };
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; none: a filter without patterns
    bool operator==(const Filter&) const = default;
  };
  Kind kind = Kind::OpenFile;
  // The calling window, by label; none: a dialog of its own.
  std::optional<std::string> owner;
  std::string title;   // empty: the host's own
  std::string folder;  // start folder; empty: the host's default place
  std::string name;    // file name filled in (Save)
  std::vector<Filter> filters;
  bool operator==(const PickerRequest&) const = default;
};
// The chosen paths, or none when the user cancelled or the dialog could not be shown.
using PickerDone = std::function<void(std::optional<std::vector<std::string>>)>;

// Local files on the clipboard; `cut` when they were cut (a paste moves them).
struct ClipboardFiles {
  std::vector<std::string> paths;
  bool cut = false;
  bool operator==(const ClipboardFiles&) const = default;
};

// How a drag of files out of a window ended.
struct DragOutcome {
  enum class Effect { None, Copy, Move, Link };
  Effect effect = Effect::None;      // None: nothing was dropped
  bool shift = false, ctrl = false;  // held at the drop
  bool operator==(const DragOutcome&) const = default;
};
using DragDone = std::function<void(Result<DragOutcome>)>;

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
  // Where the window is and on which monitor; none for a window it does not know (or a host
  // without windows).
  virtual std::optional<WindowScreen> window_screen(std::string_view label);
  // True only when the user chose Yes or OK.
  virtual bool message_box(const MessageBoxRequest& request);
  // Installs the program's window-event handler (the close guard); called once, at set-up.
  virtual void set_window_event_handler(WindowEventHandler handler);

  // Services of the desktop. Any thread may call them; each completion is called exactly once,
  // from any thread (the main loop on the GTK shell), possibly before the call returns. A host
  // without them cancels pickers, has an empty clipboard it cannot write, and refuses drags.
  virtual void pick(const PickerRequest& request, PickerDone done);
  virtual Result<void> set_clipboard_text(std::string_view text);
  // Puts a secret (a password, a key) on the clipboard as text, marked for clipboard managers
  // as one they should not keep ("x-kde-passwordManagerHint": "secret"), and takes it off again
  // after `clear_after` (kSecretClipboardLifetime unless a caller says otherwise) if the clipboard
  // still holds it; whatever was copied in between stays.
  virtual Result<void> set_clipboard_secret(const SecretText& text,
                                            std::chrono::seconds clear_after);
  virtual void clipboard_text(std::function<void(std::optional<std::string>)> done);
  virtual Result<void> set_clipboard_files(const ClipboardFiles& files);
  virtual void clipboard_files(std::function<void(std::optional<ClipboardFiles>)> done);
  // Drags the local files `paths` out of `window` from the pointer press that is under way.
  virtual void drag_out(std::string_view window, const std::vector<std::string>& paths,
                        DragDone done);

  // Who hears that a window is gone (destroyed, or its page ended); the host tells it.
  WindowGone& window_gone() { return window_gone_; }

 private:
  WindowGone window_gone_;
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
