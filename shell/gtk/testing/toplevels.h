#pragma once
// Test support: finds the program's own top-level windows, for tests that answer or inspect
// the windows the shell opens.

#include <gtk/gtk.h>

namespace tw::testing {

// The last top-level window that `match` accepts, or null.
template <class Match>
GtkWindow* find_toplevel(Match match) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next)
    if (match(GTK_WINDOW(l->data))) found = GTK_WINDOW(l->data);
  g_list_free(all);
  return found;
}

inline GtkWindow* window_titled(const char* title, bool visible_only = false) {
  return find_toplevel([&](GtkWindow* w) {
    return g_strcmp0(gtk_window_get_title(w), title) == 0 &&
           (!visible_only || gtk_widget_get_visible(GTK_WIDGET(w)));
  });
}

inline GtkWindow* visible_message_dialog() {
  return find_toplevel([](GtkWindow* w) {
    return GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w));
  });
}

}  // namespace tw::testing
