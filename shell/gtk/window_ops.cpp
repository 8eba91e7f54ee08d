// Window operations: the pages' built-in ones (ipc://localhost/__window/<operation>) and the
// back end's own (the Host interface), all on the main thread.
#include "shell/core/app_config.h"
#include "shell/core/request_body.h"
#include "shell/gtk/shell_impl.h"

namespace tw::shell::gtk {

// --- built-in window operations ----------------------------------------------------------

Result<Reply> Shell::Impl::window_op(Window& w, std::string_view name, Result<json> parsed) {
  // The permission names the operation in kebab case ("toggle-maximize") whether the page
  // spelled it so or in camelCase ("toggleMaximize").
  const std::string permission = window_operation_permission(name);
  // An empty permission marks a name that is no window operation. It has to be turned away here,
  // because the substr below throws when its start lies beyond the end of the string.
  if (permission.empty()) return fail("unknown window operation \"" + std::string(name) + "\"");
  constexpr std::string_view kPermissionPrefix = "core:window:allow-";
  // Cuts the prefix off, so "core:window:allow-toggle-maximize" leaves "toggle-maximize" and both
  // spellings of a name reach the same branch below.
  const std::string op = permission.substr(kPermissionPrefix.size());
  if (!options.check_grant) return fail("window operations are not available");
  // The grant is checked before the parsed body is opened: a page without the permission gets that
  // refusal even when its body is malformed too.
  TW_TRY(options.check_grant(w.label, permission));
  json args = TW_TRY(std::move(parsed));
  GtkWindow* window = GTK_WINDOW(w.widget);
  // "close" goes through gtk_window_close and so through the close guard in on_delete, which may
  // refuse it. "destroy" skips the guard, though on_destroy still runs.
  if (op == "close" || op == "destroy") {
    // Answer first: the request belongs to the web view that is about to go.
    post_main([weak = weak_from_this(), label = w.label, destroy = op == "destroy"] {
      // The window is looked up again by its label, since it may have gone between the answer and
      // this call; `w` itself must not be captured.
      auto self = weak.lock();
      Window* target = self ? self->find(label) : nullptr;
      if (!target) return;
      if (destroy)
        gtk_widget_destroy(target->widget);
      else
        gtk_window_close(GTK_WINDOW(target->widget));
    });
  } else if (op == "minimize") {
    gtk_window_iconify(window);
  } else if (op == "maximize") {
    gtk_window_maximize(window);
  } else if (op == "unmaximize") {
    gtk_window_unmaximize(window);
  } else if (op == "toggle-maximize") {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  } else if (op == "start-dragging") {
    // The toolkit starts a move from a real pointer press and needs its button, root coordinates
    // and time. on_button_press in the web view's handlers records them.
    if (!w.last_press) return fail("no pointer press to drag the window from");
    gtk_window_begin_move_drag(window, static_cast<gint>(w.last_press->button),
                               static_cast<gint>(w.last_press->x_root),
                               static_cast<gint>(w.last_press->y_root), w.last_press->time);
  } else if (op == "set-title") {
    auto title = args.find("title");
    // A body that is not a JSON object also ends here, as find then gives end().
    if (title == args.end() || !title->is_string())
      return fail("window operation \"set-title\" needs a text \"title\"");
    gtk_window_set_title(window, title->get_ref<const std::string&>().c_str());
  } else if (op == "set-fullscreen") {
    auto on = args.find("fullscreen");
    if (on == args.end() || !on->is_boolean())
      return fail("window operation \"set-fullscreen\" needs a boolean \"fullscreen\"");
    if (on->get<bool>())
      gtk_window_fullscreen(window);
    else
      gtk_window_unfullscreen(window);
  } else if (op == "request-user-attention") {
    // Any kind ("critical", "informational") asks for attention; null or none clears it.
    auto kind = args.find("kind");
    gtk_window_set_urgency_hint(window, kind != args.end() && !kind->is_null());
  } else if (op == "is-maximized") {
    return Reply{json(bool(gtk_window_is_maximized(window)))};
  }
  // The operations that change something answer null once the toolkit has been asked; the window
  // manager may carry out the change later or not at all.
  return Reply{json(nullptr)};
}

// --- the back end's window operations (main thread) --------------------------------------

void Shell::Impl::layout(Window& w, const WindowLayout& l) {
  GtkWindow* window = GTK_WINDOW(w.widget);
  int width, height;
  // Read even when a new size is given, because centring below needs a width and height in either
  // case.
  gtk_window_get_size(window, &width, &height);
  if (l.inner_size) {
    width = pixels(l.inner_size->first);
    height = pixels(l.inner_size->second);
    // A fixed-size window is held by equal minimum and maximum sizes. These have to move to the
    // new size first, or the resize would be held to the old one.
    if (w.fixed_size) fix_size(window, width, height);
    gtk_window_resize(window, width, height);
  }
  // An explicit position wins over centring when the layout has both.
  if (l.position) {
    gtk_window_move(window, pixels(l.position->first), pixels(l.position->second));
  } else if (l.center) {
    // The monitor the window is on, or the primary one while it has none yet.
    GdkDisplay* display = gtk_widget_get_display(w.widget);
    GdkWindow* native = gtk_widget_get_window(w.widget);
    // There is no native window until the widget is realized, so a window that was never shown
    // takes the fallback monitor.
    GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native) : nullptr;
    if (!monitor) monitor = primary_or_first_monitor(display);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      // Uses the size asked for above, not a fresh reading, since a resize need not have taken
      // effect yet. A 1360 wide window in a work area at x 100 that is 1920 wide goes to 100 +
      // (1920 - 1360) / 2 = 380.
      gtk_window_move(window, area.x + (area.width - width) / 2,
                      area.y + (area.height - height) / 2);
    } else {
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
  }
}

void Shell::Impl::present(Window& w) {
  GtkWindow* window = GTK_WINDOW(w.widget);
  // Presenting alone does not cover each state: the window may be minimised, or never shown with
  // its web view still hidden, so both are undone first.
  gtk_window_deiconify(window);
  gtk_widget_show_all(w.widget);
  gtk_window_present(window);
}

// Runs `op` on the window `label` on the main thread, if the shell and the window still exist.
template <class Op>
void Shell::with_window(std::string_view label, Op op) {
  // The closure owns a copy of the label and only a weak pointer to the shell, so it neither
  // depends on the caller's text nor keeps the shell alive. The window is found when the closure
  // runs; if it is gone, `op` is skipped silently.
  on_main([weak = std::weak_ptr<Impl>(impl_), label = std::string(label), op]() mutable {
    auto self = weak.lock();
    if (auto* w = self ? self->find(label) : nullptr) op(*self, *w);
  });
}

void Shell::destroy_window(std::string_view label) {
  // Does not ask the close guard: destroying sends no delete-event, so the event handler hears
  // only of the destruction.
  with_window(label, [](Impl&, Impl::Window& w) { gtk_widget_destroy(w.widget); });
}

void Shell::set_window_enabled(std::string_view label, bool enabled) {
  with_window(label, [enabled](Impl&, Impl::Window& w) {
    // Only the web view stops taking input; the window around it stays sensitive.
    gtk_widget_set_sensitive(GTK_WIDGET(w.view), enabled);
  });
}

void Shell::layout_window(std::string_view label, const WindowLayout& layout) {
  with_window(label, [layout](Impl& self, Impl::Window& w) { self.layout(w, layout); });
}

void Shell::present_window(std::string_view label) {
  with_window(label, [](Impl&, Impl::Window& w) { Impl::present(w); });
}

std::optional<WindowGeometry> Shell::window_geometry(std::string_view label) {
  std::weak_ptr<Impl> weak = impl_;
  return run_on_main<std::optional<WindowGeometry>>(
      [weak, label = std::string(label)]() -> std::optional<WindowGeometry> {
        auto self = weak.lock();
        auto* w = self ? self->find(label) : nullptr;
        if (!w) return std::nullopt;
        // Position and size are in the toolkit's logical units; they are not multiplied by the
        // scale factor.
        int x, y, width, height;
        gtk_window_get_position(GTK_WINDOW(w->widget), &x, &y);
        gtk_window_get_size(GTK_WINDOW(w->widget), &width, &height);
        return WindowGeometry{double(x), double(y), double(width), double(height)};
      },
      std::nullopt);
}

std::optional<WindowScreen> Shell::window_screen(std::string_view label) {
  std::weak_ptr<Impl> weak = impl_;
  return run_on_main<std::optional<WindowScreen>>(
      [weak, label = std::string(label)]() -> std::optional<WindowScreen> {
        auto self = weak.lock();
        auto* w = self ? self->find(label) : nullptr;
        if (!w) return std::nullopt;
        WindowScreen out;
        int x, y;
        gtk_window_get_position(GTK_WINDOW(w->widget), &x, &y);
        GdkDisplay* display = gtk_widget_get_display(w->widget);
        // Only an X11 display tells where a window is; elsewhere the answer is made up.
        if (display && std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkX11Display")
          out.position = std::pair{double(x), double(y)};
        out.scale = gtk_widget_get_scale_factor(w->widget);
        // Before the window is realized the monitor fields keep their defaults, while the window's
        // own scale above is filled in regardless.
        if (GdkWindow* native = gtk_widget_get_window(w->widget)) {
          if (GdkMonitor* monitor =
                  gdk_display_get_monitor_at_window(gdk_window_get_display(native), native)) {
            GdkRectangle area;
            // The work area leaves out panels and docks, so it can be smaller than the monitor and
            // start away from its corner.
            gdk_monitor_get_workarea(monitor, &area);
            out.monitor = WindowGeometry{double(area.x), double(area.y), double(area.width),
                                         double(area.height)};
            out.monitor_scale = gdk_monitor_get_scale_factor(monitor);
          }
        }
        return out;
      },
      std::nullopt);
}

}  // namespace tw::shell::gtk
