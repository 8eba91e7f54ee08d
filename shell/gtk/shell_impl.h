#pragma once
// Private to the GTK shell: the state behind `Shell` and the helpers its files share. The
// shell's parts live in files by concern: schemes.cpp (the tw:, ipc: and checked: schemes and
// the command channel), window_ops.cpp (the pages' built-in window operations and the back
// end's), windows.cpp (making windows and their signal handlers), events.cpp (event queues and
// their drain), dialogs.cpp (native dialogs) and shell.cpp (the main loop).

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/threads.h"
#include "shell/core/request_body.h"
#include "shell/gtk/drag_tracker.h"
#include "shell/gtk/shell.h"

namespace tw::shell::gtk {

template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree<char>>;

// Runs `fn` on the main thread and waits for its result: at once on the main thread, else on the
// main loop. `fallback` answers when the loop drops the task (it is shutting down).
template <class R, class F>
R run_on_main(F fn, R fallback) {
  if (is_main_thread()) return fn();
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  post_main([done, fn = std::move(fn)]() mutable { done->set_value(fn()); });
  assert_not_main_thread();
  try {
    return result.get();
  } catch (const std::future_error&) {
    return fallback;
  }
}

// Runs `fn` on the main thread without waiting: at once on the main thread, else queued in order.
inline void on_main(std::function<void()> fn) {
  if (is_main_thread()) return fn();
  post_main(std::move(fn));
}

inline int pixels(double logical) { return int(std::lround(logical)); }

inline void fix_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// The primary monitor, or the first one when none is marked primary; null without monitors.
GdkMonitor* primary_or_first_monitor(GdkDisplay* display);
MonitorInfo monitor_info(GdkMonitor* monitor);

// A scheme request until it is answered (schemes.cpp).
class PendingRequest;

struct Shell::Impl : std::enable_shared_from_this<Impl> {
  struct Window {
    Impl* shell = nullptr;
    std::string label;
    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    // The last button press in the web view: dragging the window by the page's title bar
    // starts from it.
    struct Press {
      guint button = 0;
      double x_root = 0, y_root = 0;
      guint32 time = 0;
    };
    std::optional<Press> last_press;
    DragTracker drag;
    // The window keeps the size the back end gives it (the user cannot resize it).
    bool fixed_size = false;
    // The web process of the window's page has ended (until a new document commits).
    bool page_gone = false;
    // Escape is held down: its repeats send nothing.
    bool escape_down = false;
    // The time of the last Escape event seen. The web view hands key events its page left
    // unhandled back to the window once more; those are not new presses.
    guint32 escape_time = 0;
  };

  explicit Impl(ShellOptions o) : options(std::move(o)) {}
  ~Impl() {
    // The entry first: its workers may still emit while it shuts down. The program's window
    // handler reads what the entry holds, and every window goes anyway.
    window_events = nullptr;
    entry.reset();
    // Destroying a window fires its destroy handler, which erases it from the map: take the
    // map first.
    auto all = std::move(windows);
    windows.clear();
    for (auto& [label, w] : all) {
      g_signal_handlers_disconnect_by_data(w->widget, w.get());
      gtk_widget_destroy(w->widget);
    }
    for (auto& [folder, context] : contexts) g_object_unref(context);
    if (loop) g_main_loop_unref(loop);
  }

  ShellOptions options;
  std::unique_ptr<CommandEntry> entry;
  // The command channel's streams, for the pages' credit; answers that come after the shell
  // has gone still list theirs here.
  std::shared_ptr<StreamRegistry> streams = std::make_shared<StreamRegistry>();
  std::unique_ptr<EventHub> hub;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;  // main thread only
  std::map<std::string, WebKitWebContext*> contexts;                    // by profile folder
  GMainLoop* loop = nullptr;
  WindowEventHandler window_events;
  // The Shell's hub of window ends; cleared when the Shell goes (main thread only).
  WindowGone* gone = nullptr;
  // The command channel's calls, handed on in the order they arrived (schemes.cpp).
  ArrivalOrder arrivals;
  // The drag out under way (one at a time): the URI list it offers and its completion.
  std::string drag_out_uris;
  DragDone drag_out_done;

  void fault(std::string_view window, std::string_view what) {
    if (options.on_page_fault) return options.on_page_fault(window, what);
    spdlog::warn("window {}: {}", window, what);
  }

  Window* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  Window* window_of(WebKitWebView* view) const {
    for (const auto& [label, w] : windows)
      if (w->view == view) return w.get();
    return nullptr;
  }

  // schemes.cpp
  WebKitWebContext* context_for(const std::string& folder);
  void serve_page(WebKitURISchemeRequest* request);
  void serve_checked(WebKitURISchemeRequest* request);
  std::optional<std::string> refusal(WebKitURISchemeRequest* request, const Window& w);
  void serve_ipc(WebKitURISchemeRequest* request);
  void hand_on_call(const std::string& label, std::string command, const std::string& type,
                    std::optional<std::string> body, std::shared_ptr<PendingRequest> pending);

  // window_ops.cpp
  // `parsed`: the operation's arguments, read off the main thread (window_operation_arguments).
  Result<Reply> window_op(Window& w, std::string_view name, Result<json> parsed);
  void layout(Window& w, const WindowLayout& l);
  static void present(Window& w);

  // events.cpp
  void drain(const std::string& label);
  void emit_drag_events(Window& w, const std::vector<json>& events);

  // windows.cpp
  Result<void> create(const WindowOptions& o);
  void connect(Window& w);
  bool tell(const WindowEvent& event);
  void forget(std::string label);
  static void on_destroy(GtkWidget*, Window* w);
  static gboolean on_delete(GtkWidget*, GdkEvent*, Window* w);
  static bool fresh_escape(GdkEventKey* event, Window* w);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, Window* w);
  static gboolean on_key_release(GtkWidget*, GdkEventKey* event, Window* w);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, Window* w);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Window* w);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, Window*);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, Window*);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        Window* w);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, Window* w);
  static gboolean on_drag_motion(GtkWidget* view, GdkDragContext* drag, gint x, gint y, guint,
                                 Window* w);
  static void on_drag_leave(GtkWidget*, GdkDragContext* drag, guint, Window* w);
  static gboolean on_drag_drop(GtkWidget* view, GdkDragContext* drag, gint x, gint y, guint,
                               Window* w);
  static void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data,
                           guint, guint, Window* w);
  static DragTracker::Point device_point(GtkWidget* view, gint x, gint y);

  // services.cpp
  static void on_drag_out_data(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                               Window* w);
  static void on_drag_out_end(GtkWidget* widget, GdkDragContext* drag, Window* w);

  // dialogs.cpp
  bool message_box(const MessageBoxRequest& r);
};

}  // namespace tw::shell::gtk
