#pragma once
// The shell on GTK 3 + WebKitGTK: windows holding one web view each, the custom schemes that
// serve the pages (tw://localhost/), carry the commands (ipc://localhost/<command>) and serve
// local media (checked://localhost/), event delivery to the pages, start-up scripts, the pages'
// built-in window operations, the navigation and new-window rules, and files dropped on a window.
//
// Everything here runs on the main thread except `emit`, `emit_to` and `window_labels`, which
// any thread may call. Only this module and the programs include GTK or WebKit.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "shell/core/checked.h"
#include "shell/core/command.h"
#include "shell/core/host.h"
#include "shell/core/request_body.h"
#include "shell/core/stream_credit.h"

namespace tw::shell::gtk {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request to a custom scheme, as the scheme's handler sees it.
struct SchemeRequest {
  std::string window;  // label of the window whose web view asked
  std::string uri;
  std::string method;
  Headers headers;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  Headers headers;
  std::string body;
  // When set, the body is read from this byte channel instead (its length unknown), as far as
  // `credit` allows when that is set (stream_credit.h; the command channel's streams).
  std::shared_ptr<ChannelReader> stream;
  std::shared_ptr<StreamCredit> credit;
  // The length of the stream's body when it is known in advance; -1: unknown.
  std::int64_t stream_length = -1;
};

// Answers one scheme request; `done` may be called from any thread, exactly once.
using SchemeHandler =
    std::function<void(SchemeRequest request, std::function<void(SchemeResponse)> done)>;

struct ShellOptions {
  // Answers a request for the pages (tw://localhost/...) from its full URL. Runs on the
  // blocking pool, so it must be safe to call from several threads at once.
  std::function<SchemeResponse(std::string_view url)> serve_page;
  // Whether the window labelled `window` may call the built-in operation guarded by
  // `permission` ("core:window:allow-close", ...): nothing, or the refusal text. Without it
  // every built-in operation is refused.
  std::function<Result<void>(std::string_view window, std::string_view permission)> check_grant;
  // Local media under checked://localhost/, for the web views of the program's own windows;
  // until it is set every such request answers 404.
  CheckedHandler checked;
  // The program's data folder; each web view keeps its profile in a subfolder of it (the
  // window's `webview_folder`). Empty: nothing is kept on disk (tests).
  std::string data_dir;
  // Where the web views keep their caches (a subfolder per profile). Empty: beside the profile.
  std::string cache_dir;
  // A page failed in a way the shell sees (its web process ended, an event dispatch threw).
  // Called on the main thread; without it a line goes to the log.
  std::function<void(std::string_view window, std::string_view what)> on_page_fault;
  // Command bodies larger than this are refused (413) unread. Tests lower it.
  std::size_t max_request_body = kMaxRequestBody;
};

struct Rgb {
  unsigned char r = 0x0F, g = 0x11, b = 0x15;
};

struct WindowOptions {
  std::string label;
  // Path of the page within the page origin, e.g. "index.html".
  std::string page;
  std::string title;
  // Inner size and minimum inner size in logical pixels.
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  // Top-left corner in logical pixels; none: the window system centres the window.
  std::optional<std::pair<double, double>> position;
  // Profile subfolder of the data folder: windows naming the same folder share cookies,
  // storage and web processes ("webview", "webview-twedit", ...).
  std::string webview_folder = "webview";
  // Scripts that run in the top frame of every document of the window, before the page's own.
  std::vector<std::string> startup_scripts;
  Rgb background;
  // Without the system's frame (every page draws its own title bar today).
  bool frameless = true;
  bool visible = true;
  // A window that is not resizable keeps the inner size it is given (a question window).
  bool resizable = true;
  bool keep_above = false;
  bool skip_taskbar = false;
  // The window it belongs to: kept above it and destroyed with it.
  std::optional<std::string> owner;
  // Escape pressed in the window (not repeated while held) sends "markup-preview-escape" with
  // the window's label to every window, for pages that close a preview frame on it.
  bool escape_watcher = false;
};

// A monitor's work area (panels excluded) in logical pixels and its scale factor.
struct MonitorInfo {
  std::string name;
  double x = 0, y = 0, width = 0, height = 0;
  int scale = 1;
};

struct WindowPlacement {
  // Outer position and inner size in logical pixels.
  double x = 0, y = 0, width = 0, height = 0;
  int scale = 1;
  bool maximized = false;
  std::optional<MonitorInfo> monitor;
};

// Opens the display, marks the calling thread as the main thread and routes tw::post_main to its
// main loop. False when no display can be opened.
bool init_main_thread(int* argc, char*** argv);

// The primary monitor (or the first one when none is marked primary), if any.
std::optional<MonitorInfo> primary_monitor();

class Shell final : public Host {
 public:
  explicit Shell(ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The program's command entry, made over this shell as its host.
  void set_command_entry(std::unique_ptr<CommandEntry> entry);

  // Builds and shows (unless `visible` is false) a window on a page of the page origin.
  Result<void> create_window(const WindowOptions& options);
  bool has_window(std::string_view label) const;
  bool show_window(std::string_view label);
  bool focus_window(std::string_view label);
  // Asks the window to close as the user's close button would (a close guard may keep it).
  bool close_window(std::string_view label);
  std::optional<WindowPlacement> placement(std::string_view label) const;
  std::optional<std::string> window_title(std::string_view label) const;

  // Host: any thread. Channels (numbered messages to a page-side callback, in order) are not
  // built yet; they will take the same per-window, main-loop delivery as events.
  void emit(std::string_view event, const json& payload) override;
  void emit_to(std::string_view window, std::string_view event, const json& payload) override;
  std::vector<std::string> window_labels() override;

  // Host's window operations: any thread (see shell/core/host.h).
  Result<void> open_window(const WindowRequest& request) override;
  void destroy_window(std::string_view label) override;
  void set_window_enabled(std::string_view label, bool enabled) override;
  void layout_window(std::string_view label, const WindowLayout& layout) override;
  void present_window(std::string_view label) override;
  std::optional<WindowGeometry> window_geometry(std::string_view label) override;
  // The position only where the window system tells it (X11; never under Wayland).
  std::optional<WindowScreen> window_screen(std::string_view label) override;
  // A GTK message dialog with the warning icon, the refusing button as default, kept above the
  // other windows; modal to its owner when it has one.
  bool message_box(const MessageBoxRequest& request) override;
  // Asked on every close request (the user's close button, Alt+F4, the page's "close") and told
  // of every destroyed window, on the main thread. Installed from any thread (off the main
  // thread it takes effect on the main loop).
  void set_window_event_handler(WindowEventHandler handler) override;

  // Host's desktop services: any thread. The pickers are GtkFileChooserNative (the desktop
  // portal's dialogs where one runs); file lists go on the clipboard as text/uri-list and in
  // the file managers' copied-files form, which carries the cut flag; a drag out starts from
  // the last pointer press in the window's web view.
  void pick(const PickerRequest& request, PickerDone done) override;
  Result<void> set_clipboard_text(std::string_view text) override;
  Result<void> set_clipboard_secret(const SecretText& text,
                                    std::chrono::seconds clear_after) override;
  void clipboard_text(std::function<void(std::optional<std::string>)> done) override;
  Result<void> set_clipboard_files(const ClipboardFiles& files) override;
  void clipboard_files(std::function<void(std::optional<ClipboardFiles>)> done) override;
  void drag_out(std::string_view window, const std::vector<std::string>& paths,
                DragDone done) override;

  // Runs the main loop until `quit` or until the last window is gone.
  void run();
  void quit();

 private:
  struct Impl;
  template <class Op>
  void with_window(std::string_view label, Op op);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tw::shell::gtk
