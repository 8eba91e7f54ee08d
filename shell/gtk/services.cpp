// Desktop services of the Host interface: file and folder choosers (native, so the desktop
// portal serves them where one runs), the clipboard (text, and file lists as text/uri-list with
// the cut flag the file managers read), and dragging files out of a window.
#include <cstdint>
#include <cstring>

#include "shell/gtk/shell_impl.h"

namespace tw::shell::gtk {
namespace {

// The setters, the pickers and the drag copy their arguments into a task run through on_main, so
// off the main thread a call returns before the work is done. Clipboard contents are handed over
// lazily: a heap object goes to GTK with a get callback, which builds the bytes when another
// program pastes, and a clear callback, which frees it. Answers to choosers and clipboard reads
// travel as heap-allocated callbacks that the GTK handler takes back and frees after one use. A
// drag out instead keeps its URI list and callback in the shell's Impl, from drag_out until the
// drag ends.
constexpr const char* kUriList = "text/uri-list";
// The file managers' clipboard form: "copy" or "cut", then one URI per line.
constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";

// Gives an empty string when GLib cannot form a URI, for instance from a relative path.
std::string file_uri(const std::string& path) {
  GString_ uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

// Entries that do not name a local file are dropped, so the result can be shorter than the input.
// A null array gives an empty list, and the array stays the caller's to free.
std::vector<std::string> paths_of_uris(gchar** uris) {
  std::vector<std::string> out;
  for (gchar** u = uris; u && *u; ++u)
    if (GString_ path{g_filename_from_uri(*u, nullptr, nullptr)}) out.emplace_back(path.get());
  return out;
}

// The clipboard's own copy of the list. It must outlive the set call because the bytes are built
// at paste time; clipboard_clear deletes it.
struct ClipboardData {
  ClipboardFiles files;
};

void clipboard_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto& files = static_cast<ClipboardData*>(data)->files;
  std::string text = info == 1 ? (files.cut ? "cut" : "copy") : "";
  for (const auto& path : files.paths) {
    if (!text.empty()) text += info == 1 ? "\n" : "\r\n";
    text += file_uri(path);
  }
  // In text/uri-list every line ends with CRLF, the last one too; the loop above only puts
  // separators between entries.
  if (info == 0) text += "\r\n";
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(text.data()), gint(text.size()));
}

void clipboard_clear(GtkClipboard*, gpointer data) { delete static_cast<ClipboardData*>(data); }

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// A secret on the clipboard. `generation` tells the secret now held (main thread only) from an
// earlier one, so a late clear never takes off what was copied since.
struct SecretClip {
  SecretText text;
  std::uint64_t generation = 0;
};
std::uint64_t g_secret_generation = 0;  // the secret the clipboard holds; 0: none
// Incremented before use, so the first secret gets 1 and 0 stays free to mean none.
std::uint64_t g_secrets_made = 0;

// `info` 1 is the password-manager hint, answered with a fixed marker in place of the secret; 0 is
// any of the text targets, for which GTK converts the text to the encoding asked for.
void secret_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* clip = static_cast<SecretClip*>(data);
  if (info == 1) {
    gtk_selection_data_set(selection, gdk_atom_intern_static_string(kPasswordManagerHint), 8,
                           reinterpret_cast<const guchar*>(kPasswordManagerHintSecret.data()),
                           gint(kPasswordManagerHintSecret.size()));
    return;
  }
  const auto& text = clip->text.reveal();
  gtk_selection_data_set_text(selection, text.data(), gint(text.size()));
}

// Called when another owner takes the clipboard, or when we clear it: the text is wiped.
void secret_clear(GtkClipboard*, gpointer data) {
  auto* clip = static_cast<SecretClip*>(data);
  // An older secret can be released after a newer one was recorded; the comparison keeps it from
  // erasing the newer mark.
  if (g_secret_generation == clip->generation) g_secret_generation = 0;
  delete clip;
}

}  // namespace

void Shell::pick(const PickerRequest& request, PickerDone done) {
  on_main([weak = std::weak_ptr<Impl>(impl_), request, done = std::move(done)]() mutable {
    auto self = weak.lock();
    // The task may run after the shell has gone; the caller still gets its answer, the same as for
    // a cancelled dialog.
    if (!self) return done(std::nullopt);
    Impl::Window* owner = request.owner ? self->find(*request.owner) : nullptr;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (request.kind == PickerRequest::Kind::Folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (request.kind == PickerRequest::Kind::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(),
        owner ? GTK_WINDOW(owner->widget) : nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Without an owner there is no window to block, so the dialog is not modal.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
    gtk_file_chooser_set_select_multiple(chooser, request.kind == PickerRequest::Kind::OpenFiles);
    if (request.kind == PickerRequest::Kind::Save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!request.name.empty()) gtk_file_chooser_set_current_name(chooser, request.name.c_str());
    }
    if (!request.folder.empty())
      gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Extensions come without the dot: "png" becomes the pattern "*.png".
      for (const auto& ext : f.extensions)
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
    // The signal carries a single pointer, so the callback moves to the heap; the response handler
    // owns it from there and deletes it after the call.
    auto* answer = new PickerDone(std::move(done));
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<PickerDone> done(static_cast<PickerDone*>(data));
                       std::optional<std::vector<std::string>> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         // Accepting always yields a list, while any other response leaves `paths`
                         // unset, which is how the caller tells a cancel.
                         paths.emplace();
                         // Both the list and its strings belong to us: each name is freed once
                         // copied, then the list itself.
                         GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* n = names; n; n = n->next) {
                           paths->emplace_back(static_cast<char*>(n->data));
                           g_free(n->data);
                         }
                         g_slist_free(names);
                       }
                       // Drops the reference taken when the dialog was made. The names have been
                       // copied out by now, so the callback needs nothing from it.
                       g_object_unref(d);
                       (*done)(std::move(paths));
                     }),
                     answer);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

// The text is copied because the view may be gone when a queued task runs. Success means the
// request was handed on, not that the clipboard has changed.
Result<void> Shell::set_clipboard_text(std::string_view text) {
  on_main([text = std::string(text)] {
    gtk_clipboard_set_text(clipboard(), text.data(), gint(text.size()));
  });
  return {};
}

// Offers the secret as text together with the password-manager hint, then arms a timer that takes
// it off again. Each call arms its own timer and none is cancelled; the generation makes outdated
// ones harmless.
Result<void> Shell::set_clipboard_secret(const SecretText& text, std::chrono::seconds clear_after) {
  on_main([text, clear_after] {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordManagerHint), 0, 1);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    auto* clip = new SecretClip{text, ++g_secrets_made};
    const std::uint64_t generation = clip->generation;
    // On success GTK owns `clip` and secret_clear will delete it. On refusal the clear callback is
    // not called, so it is deleted here and the generation is not recorded.
    if (gtk_clipboard_set_with_data(clipboard(), targets, guint(count), secret_get, secret_clear,
                                    clip))
      g_secret_generation = generation;
    else
      delete clip;
    gtk_target_table_free(targets, count);
    // A millisecond timer: the seconds timer groups its wake-ups and may fire almost a second
    // early, before the time the page promised.
    g_timeout_add(
        guint(std::chrono::duration_cast<std::chrono::milliseconds>(clear_after).count()),
        [](gpointer data) -> gboolean {
          // The timer carries the number itself in its pointer argument, not `clip`, which may
          // have been deleted long before.
          const auto generation =
              static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
          // If secret 1 is replaced by secret 2 before its timer fires, 2 does not equal 1 and the
          // clipboard is left alone. If ordinary text was copied since, secret_clear has already
          // set the mark to 0.
          if (generation != 0 && g_secret_generation == generation)
            gtk_clipboard_clear(clipboard());
          return G_SOURCE_REMOVE;
        },
        reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(generation)));
  });
  return {};
}

void Shell::clipboard_text(std::function<void(std::optional<std::string>)> done) {
  on_main([done = std::move(done)]() mutable {
    gtk_clipboard_request_text(
        clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          // Takes the callback back so it is freed even if it throws. A null text means the
          // clipboard held none that could be read.
          std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
              static_cast<std::function<void(std::optional<std::string>)>*>(data));
          (*done)(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new std::function<void(std::optional<std::string>)>(std::move(done)));
  });
}

Result<void> Shell::set_clipboard_files(const ClipboardFiles& files) {
  on_main([files] {
    // The last number in each entry is the `info` that clipboard_get switches on, so the two must
    // change together.
    GtkTargetEntry targets[] = {{const_cast<gchar*>(kUriList), 0, 0},
                                {const_cast<gchar*>(kCopiedFiles), 0, 1}};
    auto* data = new ClipboardData{files};
    if (!gtk_clipboard_set_with_data(clipboard(), targets, 2, clipboard_get, clipboard_clear, data))
      delete data;
  });
  return {};
}

void Shell::clipboard_files(std::function<void(std::optional<ClipboardFiles>)> done) {
  using Done = std::function<void(std::optional<ClipboardFiles>)>;
  on_main([done = std::move(done)]() mutable {
    // The file managers' form first, for the cut flag; a plain URI list counts as copied.
    gtk_clipboard_request_contents(
        clipboard(), gdk_atom_intern_static_string(kCopiedFiles),
        [](GtkClipboard* board, GtkSelectionData* selection, gpointer data) {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          const guchar* bytes = gtk_selection_data_get_data(selection);
          gint length = gtk_selection_data_get_length(selection);
          // The length is negative when the owner does not offer this form, which leads to the
          // plain URI list below.
          if (bytes && length > 0) {
            std::string text(reinterpret_cast<const char*>(bytes), size_t(length));
            ClipboardFiles files;
            size_t start = 0;
            for (bool first = true; start <= text.size(); first = false) {
              size_t end = text.find('\n', start);
              std::string line = text.substr(start, end == std::string::npos ? end : end - start);
              if (!line.empty() && line.back() == '\r') line.pop_back();
              if (first) {
                // The first line is always taken as the operation and never as a path; anything
                // but "cut" counts as a copy.
                files.cut = line == "cut";
              } else if (GString_ path{g_filename_from_uri(line.c_str(), nullptr, nullptr)}) {
                files.paths.emplace_back(path.get());
              }
              if (end == std::string::npos) break;
              start = end + 1;
            }
            return (*done)(std::move(files));
          }
          // Ownership of the callback passes to this second request through release(), so the
          // outer handler does not delete it on return.
          gtk_clipboard_request_uris(
              board,
              [](GtkClipboard*, gchar** uris, gpointer data) {
                std::unique_ptr<Done> done(static_cast<Done*>(data));
                if (!uris) return (*done)(std::nullopt);
                (*done)(ClipboardFiles{paths_of_uris(uris), false});
              },
              done.release());
        },
        new Done(std::move(done)));
  });
}

void Shell::drag_out(std::string_view window, const std::vector<std::string>& paths,
                     DragDone done) {
  on_main([weak = std::weak_ptr<Impl>(impl_), label = std::string(window), paths,
           done = std::move(done)]() mutable {
    auto self = weak.lock();
    Impl::Window* w = self ? self->find(label) : nullptr;
    if (!w) return done(fail("the window is gone"));
    // The drag is started with the button and position of a recorded press, so it cannot begin
    // without one.
    if (!w->last_press) return done(fail("no pointer press to drag the files from"));
    // A set `drag_out_done` doubles as the busy mark; both ways a drag finishes clear it.
    if (self->drag_out_done) return done(fail("a drag is already under way"));
    std::string uris;
    for (const auto& path : paths) uris += file_uri(path) + "\r\n";
    // List and callback are stored before the drag begins, since the signal handlers read them
    // from the shell.
    self->drag_out_uris = std::move(uris);
    self->drag_out_done = std::move(done);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(targets, gdk_atom_intern_static_string(kUriList), 0, 0);
    // The window itself is the drag source, so the web view's own drags stay as they are.
    GdkDragContext* drag = gtk_drag_begin_with_coordinates(
        w->widget, targets, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK),
        gint(w->last_press->button), nullptr, int(w->last_press->x_root),
        int(w->last_press->y_root));
    gtk_target_list_unref(targets);
    if (!drag) {
      // The mark is cleared before the callback runs, so the callback may ask for another drag at
      // once.
      auto failed = std::exchange(self->drag_out_done, nullptr);
      failed(fail("the drag could not start"));
    }
  });
}

// The drag source's signals, connected once per window (see windows.cpp).
void Shell::Impl::on_drag_out_data(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                   guint, Window* w) {
  const std::string& uris = w->shell->drag_out_uris;
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                         reinterpret_cast<const guchar*>(uris.data()), gint(uris.size()));
}

void Shell::Impl::on_drag_out_end(GtkWidget* widget, GdkDragContext* drag, Window* w) {
  // Taking the callback out first makes sure it is answered once and frees the slot for a new
  // drag. An empty one means no drag_out is waiting, and there is nobody to tell.
  auto done = std::exchange(w->shell->drag_out_done, nullptr);
  if (!done) return;
  DragOutcome outcome;
  switch (gdk_drag_context_get_selected_action(drag)) {
    case GDK_ACTION_COPY:
      outcome.effect = DragOutcome::Effect::Copy;
      break;
    case GDK_ACTION_MOVE:
      outcome.effect = DragOutcome::Effect::Move;
      break;
    case GDK_ACTION_LINK:
      outcome.effect = DragOutcome::Effect::Link;
      break;
    // No action, as when the drop was refused, leaves the outcome's default effect.
    default:
      break;
  }
  // A window without a native surface has nothing to query; the modifier flags then keep their
  // defaults.
  if (GdkWindow* native = gtk_widget_get_window(widget)) {
    GdkModifierType mask{};
    // Reads the modifier keys as they are at the end of the drag, from the device that performed
    // it; the position is not wanted.
    gdk_window_get_device_position(native, gdk_drag_context_get_device(drag), nullptr, nullptr,
                                   &mask);
    outcome.shift = mask & GDK_SHIFT_MASK;
    outcome.ctrl = mask & GDK_CONTROL_MASK;
  }
  done(outcome);
}

}  // namespace tw::shell::gtk
