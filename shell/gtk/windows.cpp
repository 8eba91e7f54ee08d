// Windows: making a window with its web view, its signal handlers (close guard, keys, drops,
// navigation rule) and the shell's window queries.
#include <cstdio>
#include <exception>
#include <utility>

#include "shell/core/app_config.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/shell_impl.h"

namespace tw::shell::gtk {
namespace {

// The event on_key_press emits through the hub, with the window's label as its payload.
constexpr const char* kEscapeEvent = "markup-preview-escape";

}  // namespace

// --- windows -------------------------------------------------------------------------------

Result<void> Shell::Impl::create(const WindowOptions& o) {
  assert_main_thread();
  // The label is the key under which the window is stored and later found, so it must be neither
  // empty nor taken. Both checks come before any toolkit object is made, leaving nothing to
  // release on refusal.
  if (o.label.empty()) return fail("a window needs a label");
  if (find(o.label)) return fail("a window labelled \"" + o.label + "\" already exists");

  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  for (const auto& source : o.startup_scripts) {
    // Runs in the top frame only and before the page's own scripts; the two null lists mean no
    // filter by address.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The web context and the content manager can be given only while the view is being constructed,
  // so they are passed here and not set afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            context_for(o.webview_folder), "user-content-manager",
                                            scripts, "settings", settings, nullptr));
  // The view holds its own references by now. Dropping the local ones before the null check
  // releases them on the failure path as well.
  g_object_unref(settings);
  g_object_unref(scripts);
  if (!view) return fail("the web view for window \"" + o.label + "\" could not be made");

  // Turns channels of 0 to 255 into the 0 to 1 that GDK expects, so 51 becomes 0.2.
  GdkRGBA background{o.background.r / 255.0, o.background.g / 255.0, o.background.b / 255.0, 1};
  webkit_web_view_set_background_color(view, &background);

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, o.title.c_str());
  gtk_window_set_decorated(window, o.frameless ? FALSE : TRUE);
  // Adding 0.5 before the cast rounds to the nearest whole pixel: 800.6 becomes 801, not 800.
  gtk_window_set_default_size(window, int(o.width + 0.5), int(o.height + 0.5));
  if (!o.resizable) {
    // Held at its size by equal minimum and maximum sizes: a window that GTK itself may not
    // resize would take the size its web view asks for instead of the one it is given.
    fix_size(window, pixels(o.width), pixels(o.height));
    // A dialog to the window manager: no minimise or maximise.
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  }
  if (o.keep_above) gtk_window_set_keep_above(window, TRUE);
  if (o.skip_taskbar) gtk_window_set_skip_taskbar_hint(window, TRUE);
  if (o.owner) {
    // An owner label that names no open window is ignored, and the window is made without an
    // owner.
    if (Window* owner = find(*o.owner)) {
      gtk_window_set_transient_for(window, GTK_WINDOW(owner->widget));
      // When the owner is destroyed this window goes with it, without its own close guard being
      // asked.
      gtk_window_set_destroy_with_parent(window, TRUE);
    }
  }
  // Left to resizable windows: setting hints replaces the earlier ones, which would undo the equal
  // minimum and maximum that hold a fixed-size window.
  if (o.resizable && (o.min_width > 0 || o.min_height > 0)) {
    GdkGeometry hints{};
    hints.min_width = int(o.min_width + 0.5);
    hints.min_height = int(o.min_height + 0.5);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (o.position)
    gtk_window_move(window, int(o.position->first), int(o.position->second));
  else
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  {
    // With channels up to 255 the longest text is 46 characters, well within the buffer.
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgb(%d,%d,%d); }", o.background.r,
                  o.background.g, o.background.b);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }
  // The container takes over the view's floating reference, so the view lives as long as the
  // window and is not released separately.
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

  auto record = std::make_unique<Window>();
  // Signal handlers keep this raw pointer. The record is allocated on its own so that its address
  // stays the same when its owning pointer moves into the map.
  Window* w = record.get();
  w->shell = this;
  w->fixed_size = !o.resizable;
  w->label = o.label;
  w->widget = widget;
  w->view = view;
  windows.emplace(o.label, std::move(record));
  // The hub learns the label before the page starts to load, so the window is already known to it
  // when the page runs.
  hub->add_window(o.label);
  if (gone) gone->opened(o.label);
  // Has to come before the load below, so that the very first navigation already passes
  // on_decide_policy.
  connect(*w);
  // Connected on the window, these handlers run before its default handler passes the key to the
  // web view.
  if (o.escape_watcher) {
    g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), w);
    g_signal_connect(widget, "key-release-event", G_CALLBACK(on_key_release), w);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), w);
  }

  webkit_web_view_load_uri(view, (std::string(kPageOrigin) + "/" + o.page).c_str());
  if (o.visible) gtk_widget_show_all(widget);
  return {};
}

// --- signal handlers of a window and its web view ----------------------------------------

void Shell::Impl::on_destroy(GtkWidget*, Window* w) {
  Impl* self = w->shell;
  // Copied because forget erases the record that `w` points to; nothing may read `w` after that
  // call.
  std::string label = w->label;
  // Told while the record still exists, so the event handler can still look the window up. The
  // answer is ignored, as a destruction can no longer be refused.
  self->tell({WindowEvent::Kind::Destroyed, label, w->page_gone});
  self->forget(label);
  if (self->gone) self->gone->gone(label);
}

// The close guard: a close request that the handler refuses does not happen.
gboolean Shell::Impl::on_delete(GtkWidget*, GdkEvent*, Window* w) {
  // The answer is inverted for GTK: TRUE from a delete-event handler stops the close, FALSE lets
  // the window be destroyed.
  return w->shell->tell({WindowEvent::Kind::CloseRequested, w->label, w->page_gone}) ? FALSE : TRUE;
}

bool Shell::Impl::tell(const WindowEvent& event) {
  // With no handler installed, a close request is agreed to.
  if (!window_events) return true;
  try {
    return window_events(event);
  } catch (const std::exception& e) {
    // The exception stops here, since it must not unwind through GTK's C code. It counts as
    // consent, so a failing handler cannot keep a window open for good.
    spdlog::error("window event handler failed: {}", e.what());
    return true;
  }
}

// Tells a new Escape event from one already counted by its time. A press at 1000 passes, the same
// event delivered again at 1000 does not, and the release at 1080 passes. An event without a time
// (GDK_CURRENT_TIME) passes regardless.
bool Shell::Impl::fresh_escape(GdkEventKey* event, Window* w) {
  if (event->keyval != GDK_KEY_Escape) return false;
  if (event->time != GDK_CURRENT_TIME && event->time <= w->escape_time) return false;
  w->escape_time = event->time;
  return true;
}

gboolean Shell::Impl::on_key_press(GtkWidget*, GdkEventKey* event, Window* w) {
  // Holding the key down repeats the press with new times, which pass fresh_escape; escape_down
  // lets only the first through until a release or a loss of focus.
  if (fresh_escape(event, w) && !std::exchange(w->escape_down, true))
    w->shell->hub->emit(kEscapeEvent, json(w->label));
  return FALSE;  // the page still sees the key
}

gboolean Shell::Impl::on_key_release(GtkWidget*, GdkEventKey* event, Window* w) {
  if (fresh_escape(event, w)) w->escape_down = false;
  return FALSE;
}

// A release that happens elsewhere is never seen here.
gboolean Shell::Impl::on_focus_out(GtkWidget*, GdkEvent*, Window* w) {
  // Without this reset, the next press after the focus returns would look like a repeat and emit
  // nothing.
  w->escape_down = false;
  return FALSE;
}

void Shell::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, Window* w) {
  // The counterpart of on_web_process_terminated: a committed load after the page was lost means
  // there is a page again. The flag is cleared by the exchange, so later loads do not report the
  // window as opened once more.
  if (event == WEBKIT_LOAD_COMMITTED && std::exchange(w->page_gone, false) && w->shell->gone)
    w->shell->gone->opened(w->label);
}

// The navigation rule for every frame, and no new windows whatever asks for them.
gboolean Shell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, Window*) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Ignoring refuses the request, and TRUE tells WebKit that the decision has been made.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decisions, such as those about responses, are left to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // FALSE leaves an allowed navigation to WebKit, which goes ahead with it. A missing address is
  // refused like one that the rule does not allow.
  if (uri && app_navigation_allowed(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* Shell::Impl::on_create(WebKitWebView*, WebKitNavigationAction*, Window*) {
  // Null means no view is provided for the new window, so a script's window.open opens nothing
  // even if the request gets this far.
  return nullptr;
}

void Shell::Impl::on_web_process_terminated(WebKitWebView*,
                                            WebKitWebProcessTerminationReason reason, Window* w) {
  // The window and its record stay; only the page is lost. Later window events carry this flag, so
  // their handler can tell that no page is there to answer.
  w->page_gone = true;
  // Its page can answer nothing any more: what waits for it is told.
  if (w->shell->gone) w->shell->gone->gone(w->label);
  w->shell->fault(w->label, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                ? "web process exceeded its memory limit"
                                : "web process ended unexpectedly");
}

gboolean Shell::Impl::on_button_press(GtkWidget*, GdkEventButton* event, Window* w) {
  // A double click also sends its own event type besides the plain presses; only the plain ones
  // are kept for "start-dragging".
  if (event->type == GDK_BUTTON_PRESS)
    w->last_press = Window::Press{event->button, event->x_root, event->y_root, event->time};
  return FALSE;  // the page still gets the press
}

// Files dropped from other programs. The web view's own drop handling stays on (the page sees
// the usual DOM events); these handlers only add the shell's event with the paths.
gboolean Shell::Impl::on_drag_motion(GtkWidget* view, GdkDragContext* drag, gint x, gint y, guint,
                                     Window* w) {
  // Returning FALSE afterwards lets the web view's own handler run as well.
  w->shell->emit_drag_events(*w, w->drag.motion(drag, device_point(view, x, y)));
  return FALSE;
}

void Shell::Impl::on_drag_leave(GtkWidget*, GdkDragContext* drag, guint, Window* w) {
  w->drag.leave(drag);
  // GTK sends drag-leave just before a drop too, so a leave cannot be told from a drop yet.
  // Settling is put off to a later turn of the main loop, when a drop that belongs to it has been
  // seen. The window is found anew by label, as it may be gone by then.
  post_main([weak = w->shell->weak_from_this(), label = w->label] {
    auto self = weak.lock();
    if (Window* w = self ? self->find(label) : nullptr)
      self->emit_drag_events(*w, w->drag.settle());
  });
}

gboolean Shell::Impl::on_drag_drop(GtkWidget* view, GdkDragContext* drag, gint x, gint y, guint,
                                   Window* w) {
  w->shell->emit_drag_events(*w, w->drag.drop(drag, device_point(view, x, y)));
  return FALSE;
}

void Shell::Impl::on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data,
                               guint, guint, Window* w) {
  gchar** uris = gtk_selection_data_get_uris(data);
  // Null when the dropped data is not a list of URIs, such as plain text; no event is sent then.
  if (!uris) return;
  std::vector<std::string> paths;
  // A URI that is not a local file gives no path and is left out, while the rest of the list is
  // kept.
  for (gchar** u = uris; *u; ++u)
    if (GString_ path{g_filename_from_uri(*u, nullptr, nullptr)}) paths.emplace_back(path.get());
  g_strfreev(uris);
  w->shell->emit_drag_events(*w, w->drag.files(drag, std::move(paths)));
}

void Shell::Impl::connect(Window& w) {
  // Each handler gets the record's raw address, so the record must stay where it is for as long as
  // these widgets can send signals.
  g_signal_connect(w.widget, "destroy", G_CALLBACK(on_destroy), &w);
  g_signal_connect(w.widget, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), &w);
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
  g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data), &w);
  // Files dragged out of the window: the window is their drag source.
  g_signal_connect(w.widget, "drag-data-get", G_CALLBACK(on_drag_out_data), &w);
  g_signal_connect(w.widget, "drag-end", G_CALLBACK(on_drag_out_end), &w);
}

DragTracker::Point Shell::Impl::device_point(GtkWidget* view, gint x, gint y) {
  // GTK gives logical coordinates; at a scale factor of 2 the point (100, 40) becomes (200, 80).
  int scale = gtk_widget_get_scale_factor(view);
  return {x * scale, y * scale};
}

// Takes the label by value: the record that holds it goes here.
void Shell::Impl::forget(std::string label) {
  hub->remove_window(label);
  windows.erase(label);
  // Losing the last window ends the main loop; `loop` may be null, and then there is nothing to
  // quit.
  if (windows.empty() && loop) g_main_loop_quit(loop);
}

// Runs directly on the calling thread, which must be the main one as create asserts; open_window
// is the way in from other threads.
Result<void> Shell::create_window(const WindowOptions& options) { return impl_->create(options); }

bool Shell::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

bool Shell::show_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w) gtk_widget_show_all(w->widget);
  // The pointer turns into the answer: true when a window has this label, false when none does.
  return w;
}

bool Shell::focus_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w) gtk_window_present(GTK_WINDOW(w->widget));
  return w;
}

bool Shell::close_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w) gtk_window_close(GTK_WINDOW(w->widget));
  // True says only that the window exists and was asked to close; the close guard may still
  // refuse.
  return w;
}

std::optional<WindowPlacement> Shell::placement(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return std::nullopt;
  GtkWindow* window = GTK_WINDOW(w->widget);
  WindowPlacement p;
  int x, y, width, height;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  p.x = x, p.y = y, p.width = width, p.height = height;
  p.scale = gtk_widget_get_scale_factor(w->widget);
  p.maximized = gtk_window_is_maximized(window);
  // An unrealized window has no native window, so `monitor` keeps its default while the other
  // fields are filled.
  if (GdkWindow* native = gtk_widget_get_window(w->widget)) {
    if (GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gdk_window_get_display(native), native))
      p.monitor = monitor_info(monitor);
  }
  return p;
}

std::optional<std::string> Shell::window_title(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return std::nullopt;
  const char* title = gtk_window_get_title(GTK_WINDOW(w->widget));
  // A title that was never set comes back as an empty string, which keeps it apart from the
  // nullopt for an unknown window.
  return std::string(title ? title : "");
}

Result<void> Shell::open_window(const WindowRequest& request) {
  // Options that a request does not set here, such as startup_scripts and escape_watcher, keep
  // their defaults.
  WindowOptions o;
  o.label = request.label;
  o.page = request.page;
  o.title = request.title;
  o.width = request.width;
  o.height = request.height;
  // An empty folder keeps the default from WindowOptions instead of overwriting it.
  if (!request.webview_folder.empty()) o.webview_folder = request.webview_folder;
  o.visible = request.visible;
  o.resizable = request.resizable;
  o.keep_above = request.always_on_top;
  o.skip_taskbar = request.skip_taskbar;
  o.owner = request.owner;
  o.position = request.position;
  o.min_width = request.min_width;
  o.min_height = request.min_height;
  o.frameless = request.frameless;
  if (request.background)
    o.background = Rgb{request.background->r, request.background->g, request.background->b};
  std::weak_ptr<Impl> weak = impl_;
  return run_on_main<Result<void>>(
      [weak, o = std::move(o)]() -> Result<void> {
        auto self = weak.lock();
        // The weak pointer lets the shell end while this call is waiting; the caller then gets an
        // error and no window is made.
        if (!self) return fail("the shell has ended");
        return self->create(o);
      },
      fail("the shell has ended"));
}

void Shell::set_window_event_handler(WindowEventHandler handler) {
  // The set-up step installs it from its own thread; the handler is read on the main loop only.
  if (!is_main_thread()) {
    // From another thread the handler takes effect only when the main loop gets to this call, so
    // events before that still go to the previous one.
    post_main([weak = std::weak_ptr<Impl>(impl_), handler = std::move(handler)]() mutable {
      if (auto self = weak.lock()) self->window_events = std::move(handler);
    });
    return;
  }
  impl_->window_events = std::move(handler);
}

}  // namespace tw::shell::gtk
