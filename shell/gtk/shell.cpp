#include "shell/gtk/shell.h"

#include <exception>

#include "shell/gtk/shell_impl.h"

namespace tw::shell::gtk {
namespace {

// post_main queues on the default main context. g_main_context_invoke would run the function at
// once when called on the main thread, overtaking work that other threads posted earlier and
// re-entering the caller (an event emitted inside a drain, an answer inside its request).
void post_to_main_loop(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          spdlog::error("main-loop task failed: {}", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

// The primary monitor, or the first one when none is marked primary; null without monitors.
GdkMonitor* primary_or_first_monitor(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

MonitorInfo monitor_info(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const char* model = gdk_monitor_get_model(monitor);
  return MonitorInfo{model ? model : "",  double(area.x),
                     double(area.y),      double(area.width),
                     double(area.height), gdk_monitor_get_scale_factor(monitor)};
}

bool init_main_thread(int* argc, char*** argv) {
  if (!gtk_init_check(argc, argv)) return false;
  mark_main_thread();
  set_main_poster(post_to_main_loop);
  set_fault_report([](std::string_view text) { spdlog::error("{}", text); });
  return true;
}

std::optional<MonitorInfo> primary_monitor() {
  assert_main_thread();
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? primary_or_first_monitor(display) : nullptr;
  if (!monitor) return std::nullopt;
  return monitor_info(monitor);
}

// ---------------------------------------------------------------------------------------------

Shell::Shell(ShellOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->hub =
      std::make_unique<EventHub>([weak = std::weak_ptr<Impl>(impl_)](const std::string& w) {
        post_main([weak, w] {
          if (auto self = weak.lock()) self->drain(w);
        });
      });
  impl_->gone = &window_gone();
}

Shell::~Shell() { impl_->gone = nullptr; }

void Shell::set_command_entry(std::unique_ptr<CommandEntry> entry) {
  impl_->entry = std::move(entry);
}

void Shell::run() {
  assert_main_thread();
  if (impl_->windows.empty()) return;
  if (!impl_->loop) impl_->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(impl_->loop);
}

void Shell::quit() {
  if (impl_->loop) g_main_loop_quit(impl_->loop);
}

}  // namespace tw::shell::gtk
