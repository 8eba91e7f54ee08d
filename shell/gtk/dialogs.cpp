// Native dialogs: the system message box.
#include "shell/gtk/shell_impl.h"

namespace tw::shell::gtk {

// Must run on the main thread, since gtk_dialog_run spins a nested main loop here until the user
// answers. Closing the window without choosing a button counts as a refusal and returns false.
bool Shell::Impl::message_box(const MessageBoxRequest& r) {
  const bool yes_no = r.buttons == MessageBoxRequest::Buttons::YesNo;
  // A label that matches no window leaves the dialog without a parent.
  Window* owner = r.owner ? find(*r.owner) : nullptr;
  GtkWindow* parent = owner ? GTK_WINDOW(owner->widget) : nullptr;
  auto flags = GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT | (parent ? GTK_DIALOG_MODAL : 0));
  // The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, flags, GTK_MESSAGE_WARNING,
                                             yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL,
                                             "%s", r.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
  // Enter picks the refusing button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                  yes_no ? GTK_RESPONSE_NO : GTK_RESPONSE_CANCEL);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_present(GTK_WINDOW(dialog));
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == (yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
}

bool Shell::message_box(const MessageBoxRequest& request) {
  std::weak_ptr<Impl> weak = impl_;
  return run_on_main<bool>(
      [weak, request] {
        auto self = weak.lock();
        return self && self->message_box(request);
      },
      false);
}

}  // namespace tw::shell::gtk
