// Event delivery: the per-window queues of the event hub, drained on the main loop into the
// page's dispatcher.
#include "shell/core/app_config.h"
#include "shell/gtk/shell_impl.h"

namespace tw::shell::gtk {

// --- events --------------------------------------------------------------------------------

// One script evaluation per drain: the whole queue of the window, in order, to the page's
// dispatcher. Events that reach a document before its dispatcher exists are dropped.
void Shell::Impl::drain(const std::string& label) {
  auto batch = hub->take(label);
  Window* w = find(label);
  if (batch.empty() || !w) return;
  std::string script = "window.__tw_dispatch&&window.__tw_dispatch([";
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i) script += ',';
    script += '[';
    append_json_string(script, batch[i]->name);
    script += ',';
    script += batch[i]->payload_json;
    script += ']';
  }
  script += "]);void 0";
  auto* where = new std::pair<std::weak_ptr<Impl>, std::string>(weak_from_this(), label);
  webkit_web_view_evaluate_javascript(
      w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::pair<std::weak_ptr<Impl>, std::string>> where(
            static_cast<std::pair<std::weak_ptr<Impl>, std::string>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (!error) return;
        // A dispatcher that threw is the page's fault; a document that went away meanwhile
        // is not.
        if (g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED))
          if (auto self = where->first.lock())
            self->fault(where->second, std::string("event dispatch failed: ") + error->message);
        g_error_free(error);
      },
      where);
}

void Shell::Impl::emit_drag_events(Window& w, const std::vector<json>& events) {
  for (const auto& payload : events) hub->emit_to(w.label, kDragDropEvent, payload);
}

void Shell::emit(std::string_view event, const json& payload) { impl_->hub->emit(event, payload); }

void Shell::emit_to(std::string_view window, std::string_view event, const json& payload) {
  impl_->hub->emit_to(window, event, payload);
}

std::vector<std::string> Shell::window_labels() { return impl_->hub->windows(); }

}  // namespace tw::shell::gtk
