#pragma once
// The page host's Host: events go to the connected event streams, the windows the back end opens
// are virtual, and the desktop services answer what the tests scripted (services.h).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "shell/core/host.h"
#include "tools/pagehost/event_streams.h"
#include "tools/pagehost/services.h"

namespace tw::pagehost {

// Compares in constant time.
bool token_matches(std::string_view given, std::string_view token);
// 32 hexadecimal digits from the system's random source.
std::string random_token();

// Each virtual window has a token of its own, so the page opened with it (GET /test/windows
// names its address) speaks as that window, as a web view of the GTK shell does.
class LoopbackHost : public shell::Host {
 public:
  struct VirtualWindow {
    shell::WindowRequest request;
    std::string token;
    bool visible = false;
    bool enabled = true;
    shell::WindowLayout layout;
  };

  LoopbackHost(EventStreams& streams, ScriptedServices& services)
      : streams_(streams), services_(services) {
    // A page whose event stream ends, in a window the back end did not open, is gone with it.
    streams_.report_to(&window_gone());
  }

  void emit(std::string_view event, const json& payload) override;
  void emit_to(std::string_view window, std::string_view event, const json& payload) override;
  std::vector<std::string> window_labels() override;

  Result<void> open_window(const shell::WindowRequest& request) override;
  void destroy_window(std::string_view label) override;
  void set_window_enabled(std::string_view label, bool enabled) override;
  void layout_window(std::string_view label, const shell::WindowLayout& layout) override;
  void present_window(std::string_view label) override;
  std::optional<shell::WindowGeometry> window_geometry(std::string_view label) override;
  void set_window_event_handler(shell::WindowEventHandler handler) override;
  // A window event as the GTK shell delivers it: whether a requested close may happen (true
  // when no handler is installed, as a window without a guard closes).
  bool window_event(const shell::WindowEvent& event);

  // No one can press a button here: the box answers its default, the refusing button.
  bool message_box(const shell::MessageBoxRequest& request) override;

  // The desktop services answer what the tests scripted. As on the GTK shell, the completions
  // come from the main loop.
  void pick(const shell::PickerRequest& request, shell::PickerDone done) override;
  Result<void> set_clipboard_text(std::string_view text) override;
  // The clear is not timed here: a test runs it (`/test/host/clipboard-secret-due`).
  Result<void> set_clipboard_secret(const SecretText& text,
                                    std::chrono::seconds clear_after) override;
  void clipboard_text(std::function<void(std::optional<std::string>)> done) override;
  Result<void> set_clipboard_files(const shell::ClipboardFiles& files) override;
  void clipboard_files(std::function<void(std::optional<shell::ClipboardFiles>)> done) override;
  void drag_out(std::string_view window, const std::vector<std::string>& paths,
                shell::DragDone done) override;

  // The virtual window whose token this is.
  std::optional<std::string> window_of_token(std::string_view token);

  // [{label, page, title, owner, visible, enabled, width, height, x, y, center, url}]
  ojson windows_json(const std::string& origin);

 private:
  template <class Fn>
  void with(std::string_view label, Fn fn) {
    std::lock_guard lock(mu_);
    if (auto it = windows_.find(std::string(label)); it != windows_.end()) fn(it->second);
  }

  EventStreams& streams_;
  ScriptedServices& services_;
  std::mutex mu_;
  std::map<std::string, VirtualWindow> windows_;
  shell::WindowEventHandler window_events_;
};

}  // namespace tw::pagehost
